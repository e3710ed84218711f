#pragma once
// What the fuzz targets share: a silent engine log and the checks of used-extent
// iterations.
#include "filesystems/FileSystem.h"

// Sends the engine log nowhere (once); damaged input makes the drivers log a lot.
void fuzzQuietLog();

// Whether the checks of faults still open in their modules are on (FUZZ_STRICT=1):
// run-fuzz.sh replays the stored inputs of those faults (tools/fuzz/crashes/) with them
// and fuzzes without them, so that a known fault does not hide new ones.
bool fuzzStrict();

// Walks the used extents of source (rewound to usedOnly) and stops the run unless they
// come in ascending order, each with first <= last, inside sectors sectors. At most
// maxExtents are taken. Answers the sectors covered.
u64 fuzzCheckExtents(AreaSource& source, bool usedOnly, u64 sectors, u64 maxExtents = 1u << 20);
