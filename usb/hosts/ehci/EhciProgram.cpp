/*
 * Brings up the USB hosts in a fixed order: uhci.exe and ohci.exe are called with legacyoff before
 * the search for EHCI controllers begins, and are started for good only after the last pass. A
 * pass moves on by holding the controllers it has found, so the list is emptied before the next
 * pass searches from index 0 again. With fullspeed the second pass is left out. Finding no
 * controller is logged but still exits with 0.
 */
#include "usb/hosts/ehci/EhciProgram.h"

#include "runtime/core/Sys.h"
#include "runtime/io/FileLog.h"
#include "runtime/io/StdIO.h"
#include "runtime/ipc/Binary.h"

namespace {
constexpr u32 kLogBytes = 0x80000;
constexpr u32 kInfoSuppress = 11;
constexpr u64 kNoUhci = 0x40, kNoOhci = 0x80;

// One search pass: every controller found, kept until the pass ends (so the search
// moves on to the next function). The number found.
u32 pass(bool fullSpeed, bool firstPass, std::vector<Ref<EHCIController>>& kept) {
    u32 found = 0;
    // The first pass stops after 16 controllers, the second goes on until the search finds none.
    for (u32 index = 0; !firstPass || found < EhciProgram::kMaxFirstPass; ++index) {
        HostFound f;
        if (!HostSearch::next(EHCIController::kind(), index, f)) break;
        ++found;
        kept.push_back(EHCIController::create(std::move(f), fullSpeed, firstPass));
    }
    return found;
}
}  // namespace

s32 EhciProgram::run(std::vector<Ref<EHCIController>>* started) {
    StdIO::stdOut(FileLog::out("ehci.log", false, kLogBytes));
    Ref<String> first = Program::arg(1);
    const bool fullSpeed = first && sv(first) == "fullspeed";
    const Ref<String> legacyOff = String::create("legacyoff");
    (void)Binary::call(kUhci, kCompanionPriority, &legacyOff, 1);
    (void)Binary::call(kOhci, kCompanionPriority, &legacyOff, 1);

    std::vector<Ref<EHCIController>> kept;
    u32 found = pass(fullSpeed, true, kept);
    kept.clear();
    if (!fullSpeed) {
        found = pass(false, false, kept);
        for (const Ref<EHCIController>& c : kept)
            if (c && c->started() && started) started->push_back(c);
        kept.clear();
    }
    const u64 suppress = Sys::info(kInfoSuppress);
    // A value of 0x40 holds back uhci.exe alone, 0xC0 both; the legacyoff calls above are made
    // regardless.
    if (!(suppress & kNoUhci)) (void)Binary::create(kUhci);
    if (!(suppress & kNoOhci)) (void)Binary::create(kOhci);
    (void)FileLog::out("usb.init.log", false, kLogBytes);
    if (found == 0) StdIO::stdOutPrinter()->print("NO EHCI USB-CONTROLLER FOUND").eol();
    return 0;
}

s32 EhciProgram::main() { return run(nullptr); }
