/*
 * Placeholder copy stages that do no copy work: apart from the silent tick, each operation here
 * prints its own name to standard output and returns, without starting a follow-up stage.
 */
#include "app/wizard/CopyStages.h"

#include "runtime/io/StdIO.h"

namespace {
void notBuilt(std::string_view stage) {
    StdIO::stdOutPrinter()->print("copy stage not available = ").print(stage).eol();
}
}  // namespace

Ref<CopyStages> PendingCopyStages::create() { return Ref<CopyStages>(new PendingCopyStages()); }

void PendingCopyStages::checkVolumes() { notBuilt("checkVolumes"); }
void PendingCopyStages::startVolumeLocking(bool, bool) { notBuilt("startVolumeLocking"); }
void PendingCopyStages::setupCopy() { notBuilt("setupCopy"); }
// Prints nothing, unlike its neighbours: CopyRun uses tick to poll a running copy, so a message
// here would repeat on every call.
void PendingCopyStages::tick() {}
void PendingCopyStages::finishCopy() { notBuilt("finishCopy"); }
// The answer is ignored; true and false print the same line.
void PendingCopyStages::wipeTargets(bool) { notBuilt("wipeTargets"); }
void PendingCopyStages::afterCopy() { notBuilt("afterCopy"); }
void PendingCopyStages::removeMediaThenAfterCopy() { notBuilt("removeMediaThenAfterCopy"); }
void PendingCopyStages::mbrStep(bool, bool) { notBuilt("mbrStep"); }
void PendingCopyStages::mbrCancelled() { notBuilt("mbrCancelled"); }
void PendingCopyStages::executeMbr(const MbrHelperOptions&, bool) { notBuilt("executeMbr"); }
void PendingCopyStages::showReport() { notBuilt("showReport"); }
void PendingCopyStages::showDetails(const Ref<Frame>&) { notBuilt("showDetails"); }
void PendingCopyStages::startFormat() { notBuilt("startFormat"); }
