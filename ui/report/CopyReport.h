#pragma once
// The end-of-copy report (a verdict and an aligned summary of source, target and
// counters) and its details table with one row per target.
#include "ui/report/CopyOutcome.h"

// Button 1 starts a new copy, 2 ends the program (both through listener), 3 opens the
// details over the report, which stays open.
void showCopyReport(const Ref<Frame>& parent, Ref<CopyFlowListener> listener, const Ref<CopyOutcome>& state);
void showCopyDetails(const Ref<Frame>& parent, const Ref<CopyOutcome>& state);
