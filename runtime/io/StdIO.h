#pragma once
// Standard output of a process, redirectable. A program sends it to its log file at
// start (StdIO::stdOut(FileLog::out(...))); tests send it to a CaptureStrm.
//
// There is one standard-output printer per process; it follows every redirection, so a
// printer fetched before a redirection prints to the new target afterwards. Lines of
// different threads stay whole (see CharWriter).
#include "runtime/io/CharPrinter.h"
#include "runtime/io/Stream.h"

class QRT_API StdIO {
public:
    // Standard output goes to out from now on; null sends it back to the host's
    // standard output (so a log file that could not be opened leaves output visible).
    static void stdOut(Ref<OutStrm> out);
    // The current target.
    static Ref<OutStrm> stdOutStream();
    // The process's standard-output printer.
    static Ref<CharPrinter> stdOutPrinter();
};
