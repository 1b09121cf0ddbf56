// Process entry of the server executable.
#include "boot/entry.h"

int main(int argc, char** argv) { return qova_main(argc, argv); }
