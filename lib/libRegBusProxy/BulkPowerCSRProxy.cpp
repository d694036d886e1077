// A bulk power supply.
#include "BulkPowerCSRProxy.h"

#include "ProxyCall.h"

// Only a negative binding result counts as a failed binding here.
BulkPowerCSRProxy::BulkPowerCSRProxy(unsigned id, const char* door) {
    proxycall::bindProxy(*this, "BulkPowerCSRProxy", id, id >= 711 && id <= 716, door,
                         proxycall::BindReport::Errno, true);
}

BulkPowerCSRProxy::~BulkPowerCSRProxy() = default;
