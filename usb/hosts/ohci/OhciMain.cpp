#include "runtime/ipc/Binary.h"
#include "usb/hosts/ohci/OhciProgram.h"

// The controllers live on in their threads after the start.
int main() { Program::finish(OhciProgram::main()); }
