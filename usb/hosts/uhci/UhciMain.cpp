#include "runtime/ipc/Binary.h"
#include "usb/hosts/uhci/UhciProgram.h"

// The controllers live on in their threads after the start.
int main() { Program::finish(UhciProgram::main()); }
