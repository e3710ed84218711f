#pragma once
// Publishing of the block devices that the runtime configuration lists ([blockdev]
// sections): each one is opened as a host-file device (a host block device only because
// the configuration names it) and published under its name.
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/io/RuntimeConfig.h"

// Opens the device of one entry with its identity; null (with a log line) on failure.
[[nodiscard]] QRT_API Ref<FileBlockDev> openConfiguredBlockDev(const BlockDevEntry& entry);
// The device of an entry as the configuration describes it: dev itself, or dev behind
// a fault device when the entry lists unreadable sectors or a latency.
[[nodiscard]] QRT_API Ref<BlockDev> withConfiguredFaults(const BlockDevEntry& entry, Ref<BlockDev> dev);
// Publishes every entry of config; answers the number published. An entry that cannot be
// opened, or whose name is already taken, is logged and left out.
[[nodiscard]] QRT_API u32 publishConfiguredBlockDevs(const RuntimeConfig& config);
// The same for the process's configuration (RuntimeConfig::current()).
[[nodiscard]] QRT_API u32 publishConfiguredBlockDevs();
