/*
 * Prints one line: what, a space, then name in double quotes.
 */
#include "runtime/ipc/IpcLog.h"

#include "runtime/io/StdIO.h"

void ipcLog(std::string_view what, std::string_view name) {
    StdIO::stdOutPrinter()->print(what).print(" \"").print(name).print("\"").eol();
}
