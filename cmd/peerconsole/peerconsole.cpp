// peerconsole: the operator's console on the other system controller. The
// framework's entry starts it through the pseudo-main created here by
// static initialisation (a failed allocation leaves it null, which the
// framework reports); the object lives until the process ends.
#include <new>

#include "peerconsolePseudoMain.h"

PseudoMain* thePseudoMain = new (std::nothrow) peerconsolePseudoMain();
