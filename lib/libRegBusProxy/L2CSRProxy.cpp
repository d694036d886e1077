// Level 2: the clock-source registers.
#include "L2CSRProxy.h"

L2CSRProxy::~L2CSRProxy() = default;
