// The program entry of every program built on the application framework:
// it hands the program's pseudo-main to the framework.
#include "PseudoMain.h"

int main(int argc, char** argv) { huxApplicationMain(thePseudoMain, argc, argv); }
