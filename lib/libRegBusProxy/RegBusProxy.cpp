// Raw register bus access.
#include "RegBusProxy.h"

#include "ProxyCall.h"

RegBusProxy::RegBusProxy(unsigned id, const char* door, char*) {
    proxycall::bindProxy(*this, "RegBusProxy", id, id == 587 || id == 588, door,
                         proxycall::BindReport::Result);
}

RegBusProxy::~RegBusProxy() = default;
