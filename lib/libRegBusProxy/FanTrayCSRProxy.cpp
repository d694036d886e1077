// A fan tray.
#include "FanTrayCSRProxy.h"

#include "ProxyCall.h"

FanTrayCSRProxy::FanTrayCSRProxy(unsigned id, const char* door) {
    proxycall::bindProxy(*this, "FanTrayCSRProxy", id, id >= 703 && id <= 710, door,
                         proxycall::BindReport::Errno);
}

FanTrayCSRProxy::~FanTrayCSRProxy() = default;
