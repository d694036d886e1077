// Device presence.
#include "DevPresentProxy.h"

#include "ProxyCall.h"

DevPresentProxy::DevPresentProxy(unsigned id, const char* door, char*) {
    proxycall::bindProxy(*this, "DevPresentProxy", id, id == 719, door, proxycall::BindReport::Result);
}

DevPresentProxy::~DevPresentProxy() = default;
