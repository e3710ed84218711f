/*
 * Runs the driver program and ends the process with its exit code.
 */
#include "drivers/ahci/AhciProgram.h"
#include "runtime/ipc/Binary.h"

int main() { Program::exit(AhciProgram::main()); }
