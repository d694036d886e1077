// kipd: the FRU SEEPROM container daemon. The framework's entry starts it
// through the pseudo-main created here by static initialisation; the object
// lives until the process ends.
#include "KIPDPseudoMain.h"

PseudoMain* thePseudoMain = new KIPDPseudoMain();
