/*
 * Runs a controller program from its log set-up to its return or exit, using the number of
 * controllers already held as the next search index.
 */
#include "usb/hosts/CompanionProgram.h"

#include <vector>

#include "runtime/io/FileLog.h"
#include "runtime/io/StdIO.h"
#include "runtime/ipc/Binary.h"

bool CompanionProgram::legacyOff() {
    if (Program::argCount() < 1) return false;
    Ref<String> a = Program::arg(1);
    return a && sv(a) == "legacyoff";
}

s32 CompanionProgram::main(const CompanionKind& kind) {
    StdIO::stdOut(FileLog::out(kind.logName, false, kLogLimit));
    const bool handOffOnly = legacyOff();
    std::vector<Ref<USBHostController>> found;  // held so that the search yields the next one
    while (Ref<USBHostController> c = kind.find(static_cast<u32>(found.size()), handOffOnly)) found.push_back(c);
    if (found.empty()) StdIO::stdOutPrinter()->print(kind.noneFound).eol();
    // The references in found end with this return; a started controller lives on through the
    // reference it holds to itself.
    if (!handOffOnly) return 0;
    for (const Ref<USBHostController>& c : found) c->stop();  // nothing runs on them
    found.clear();
    Program::exit(0);
}
