#include "runtime/ipc/Binary.h"
#include "usb/hosts/ehci/EhciProgram.h"

// The controllers run on in their threads: the program ends with the last of them.
int main() { Program::finish(EhciProgram::main()); }
