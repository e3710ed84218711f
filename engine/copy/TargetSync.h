#pragma once
// Reaching the host file behind a target, so that a copy can commit what it wrote and
// a verification can read what is on the medium rather than in the page cache. A device
// stack (windows, partitions, disks, forwarding wrappers) is followed down to its
// FileBlockDev; other devices have nothing to commit.
#include <vector>

#include "runtime/blockdev/FileBlockDev.h"

// The host file at the bottom of dev's stack, or null.
[[nodiscard]] Ref<FileBlockDev> backingFile(const Ref<BlockDev>& dev);
// Commits the written data; true when there is nothing to commit.
[[nodiscard]] bool commitTarget(const Ref<BlockDev>& dev);
// Commits and drops the cached pages, so later reads come from the medium; true when
// the device has no cache of ours.
[[nodiscard]] bool dropTargetCache(const Ref<BlockDev>& dev);
// Commits (dropCache: commits and drops the cache of) every non-null device at once,
// each host file on a thread of its own, so the slowest medium sets the time rather
// than the sum of them. Answers per device whether it succeeded (true for null ones).
std::vector<bool> commitTargets(const std::vector<Ref<BlockDev>>& devices, bool dropCache);
