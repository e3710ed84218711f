/*
 * Turns configuration entries into published devices: open the host file, attach the identity,
 * wrap it in a fault device if asked, then publish. A failing entry is logged and skipped, so it
 * does not hold up the ones after it.
 */
#include "runtime/blockdev/ConfiguredBlockDevs.h"

#include "runtime/blockdev/BlockDevLog.h"
#include "runtime/blockdev/FaultBlockDev.h"

namespace {
// An identity string left empty in the configuration answers null.
[[nodiscard]] Ref<String> textOrNull(const std::string& s) { return s.empty() ? nullptr : str(s); }

// Options and geometry keep their zero defaults, so setOptions can change no bits and an IDE
// disk's cylinders are derived from its size.
BlockDevIdentity identityOf(const BlockDevEntry& e) {
    BlockDevIdentity id;
    id.controller = textOrNull(e.controllerText);
    id.channel = textOrNull(e.channelText);
    id.device = textOrNull(e.deviceText);
    id.unit = textOrNull(e.unitText);
    id.model = textOrNull(e.model);
    id.serial = textOrNull(e.serial);
    id.vendor = textOrNull(e.vendor);
    id.revision = textOrNull(e.revision);
    id.ideDisk = e.ide;
    return id;
}
}  // namespace

[[nodiscard]] Ref<FileBlockDev> openConfiguredBlockDev(const BlockDevEntry& entry) {
    FileBlockDev::Settings s;
    s.sectorSize = entry.sectorSize;
    s.readOnly = entry.readOnly;
    s.direct = entry.direct;
    // The configuration is the one place that may name a host block device.
    s.allowBlockDevice = true;
    Ref<FileBlockDev> dev = FileBlockDev::open(entry.path, s);
    if (!dev) {
        blockDevLog("Configured block device not opened", entry.name);
        return nullptr;
    }
    // Done before the device is returned, so its identity is in place by the time it is published.
    dev->setIdentity(identityOf(entry));
    return dev;
}

Ref<BlockDev> withConfiguredFaults(const BlockDevEntry& entry, Ref<BlockDev> dev) {
    // A latency of 5 with no unreadable ranges still gets the wrapper; with neither, no extra
    // layer is added.
    if (!dev || (entry.unreadable.empty() && entry.latencyMs == 0)) return dev;
    Ref<FaultBlockDev> faulty = FaultBlockDev::create(std::move(dev));
    for (const auto& [first, count] : entry.unreadable) faulty->addUnreadable(first, count);
    faulty->setLatencyMs(entry.latencyMs);
    return faulty;
}

[[nodiscard]] u32 publishConfiguredBlockDevs(const RuntimeConfig& config) {
    u32 published = 0;
    for (const BlockDevEntry& e : config.blockDevices()) {
        Ref<FileBlockDev> dev = openConfiguredBlockDev(e);
        // openConfiguredBlockDev has already logged the failure.
        if (!dev) continue;
        if (!BlockDev::publish(e.name, withConfiguredFaults(e, dev))) {
            blockDevLog("Configured block device name already published", e.name);
            continue;
        }
        // Three entries, one that cannot be opened and one with a taken name, answer 1.
        ++published;
    }
    return published;
}

[[nodiscard]] u32 publishConfiguredBlockDevs() { return publishConfiguredBlockDevs(*RuntimeConfig::current()); }
