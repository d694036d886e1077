// The program entry of every program built on the application framework:
// it hands the program's pseudo-main to the framework.
#include <signal.h>

#include "PseudoMain.h"

int main(int argc, char** argv) {
    // A write to a pipe or socket whose reader has gone fails with EPIPE
    // instead of killing the program on the spot, so that the program ends
    // in order: what it holds released, the reason logged. The program's
    // own choice, made here at its entry: a library never changes a
    // disposition of its host program. Children get the default back
    // before they run another program.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    huxApplicationMain(thePseudoMain, argc, argv);
}
