#pragma once
// The runtime's block-device interface and the registry of published devices.
//
// Operations in slot order; every transfer answers the number of sectors moved (0 to
// count). A count of 0, or a first sector at or past the end, moves nothing; a request
// that runs past the end is clipped there. The buffer operations address the PMem last
// given to that device with setBuffer, at a byte offset; without a buffer, or when the
// offset and length do not fit it, they move nothing.
#include <functional>
#include <string_view>

#include "runtime/core/Object.h"
#include "runtime/core/PMem.h"
#include "runtime/core/String.h"

class QRT_API BlockDev : public virtual Object {
public:
    static constexpr u64 kIdentifyLba = ~u64(0);
    // Option bits of the runtime's devices.
    static constexpr u32 kOptWriteLock = 0x2000000;
    static constexpr u32 kOptUpdateHostDisk = 0x4000000;
    static constexpr u32 kOptDismountHostVolume = 0x8000000;

    [[nodiscard]] virtual u32 sectorSize() = 0;
    [[nodiscard]] virtual u64 sectorCount() = 0;
    [[nodiscard]] virtual u32 readToBuffer(u64 lba, u32 count, u32 offset) = 0;
    [[nodiscard]] virtual u32 read(u64 lba, u32 count, void* dst) = 0;
    [[nodiscard]] virtual u32 writeFromBuffer(u64 lba, u32 count, u32 offset) = 0;
    [[nodiscard]] virtual u32 write(u64 lba, u32 count, const void* src) = 0;
    [[nodiscard]] virtual bool setBuffer(Ref<PMem> buffer) = 0;
    [[nodiscard]] virtual Ref<String> controllerText() = 0;
    [[nodiscard]] virtual Ref<String> channelText() = 0;
    [[nodiscard]] virtual Ref<String> deviceText() = 0;
    [[nodiscard]] virtual Ref<String> unitText() = 0;
    [[nodiscard]] virtual Ref<String> model() = 0;
    [[nodiscard]] virtual Ref<String> serial() = 0;
    [[nodiscard]] virtual Ref<String> vendor() = 0;
    [[nodiscard]] virtual Ref<String> revision() = 0;
    [[nodiscard]] virtual u32 supportedOptions() = 0;
    [[nodiscard]] virtual u32 options() = 0;
    [[nodiscard]] virtual u32 setOptions(u32 requested) = 0;
    [[nodiscard]] virtual u32 cacheSize() = 0;
    [[nodiscard]] virtual u32 auxFlag() = 0;
    // Says that [lba, lba+count) will be read soon, so the device may start fetching it.
    // Only a hint: it moves nothing into any buffer, changes nothing a transfer answers,
    // never reaches past the device's end, and a device may ignore it (the default).
    // It may wait on the medium like a transfer: call it where a transfer may wait.
    virtual void readAhead(u64 lba, u32 count) {
        (void)lba;
        (void)count;
    }

    // Opens a published device by name; null at once when none has that name.
    [[nodiscard]] static Ref<BlockDev> create(std::string_view name);
    [[nodiscard]] static Ref<BlockDev> create(const Ref<String>& name) { return create(sv(name)); }

    // Publishing (server side of the registry). publish answers false when the name is
    // taken. A resolver lets another layer (the cross-process client) answer names the
    // local registry does not hold; it must itself answer a miss cheaply.
    [[nodiscard]] static bool publish(std::string_view name, Ref<BlockDev> device);
    [[nodiscard]] static bool withdraw(std::string_view name);
    static void setResolver(std::function<Ref<BlockDev>(std::string_view)> resolver);
    // Whether a name is published in this process.
    [[nodiscard]] static bool isPublished(std::string_view name);

    // The number of sectors of [lba, lba+count) that lie on a device of total sectors.
    [[nodiscard]] static u32 clip(u64 lba, u32 count, u64 total) noexcept {
        if (count == 0 || lba >= total) return 0;
        const u64 left = total - lba;
        return left < count ? static_cast<u32>(left) : count;
    }
};
