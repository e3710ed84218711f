#pragma once
// A raw image as a block device: sector s of the device is stored in part file
// s / partSectors ("name", "name.1", ... with lowercase hexadecimal suffixes) at byte
// (s mod partSectors) * 512. The used-blocks copy reads a disk into such a file set or
// an image back onto a disk through it without knowing about files.
//
// A write that cannot open or create its part reports 0x80001004 to the error sink; a
// part that takes fewer bytes than given (the target is full) reports 0x1000, and the
// write goes on only when the sink answers true (the task was paused and resumed).
// Without a sink a short write ends the request. Reads and writes never go past the
// limit: a request that reaches it answers the sectors done before it.
#include <mutex>

#include "engine/CopyTask.h"
#include "engine/imagefiles/NtfsImageAccessor.h"
#include "engine/imagefiles/PartFile.h"
#include "filesystems/fat/FatVolume.h"
#include "filesystems/ntfs/driver/HandleFileSystem.h"
#include "runtime/blockdev/BlockDevBase.h"

class W32FileSys;

class LoopbackBlockDev : public BlockDevBase {
public:
    static constexpr u32 kSectorBytes = 512;
    static constexpr u64 kUnlimited = ~u64(0);
    static constexpr u64 kUnknownCount = 0xFFFFFFFF;

    // Over a FAT volume (paths "/"-separated from the root). Null (with a log line) for a
    // part size under 512 bytes.
    [[nodiscard]] static Ref<LoopbackBlockDev> createOnFat(Ref<FatVolume> volume, Ref<String> name, u64 partBytes, bool writable);
    // Over the NTFS driver's handle layer (absolute "/" paths).
    [[nodiscard]] static Ref<LoopbackBlockDev> createOnNtfs(Ref<HandleFileSystem> fs, Ref<String> name, u64 partBytes, bool writable,
                                              u64 limit);
    // Over a host drive ("C:\\folder\\file").
    [[nodiscard]] static Ref<LoopbackBlockDev> createOnHost(Ref<W32FileSys> fs, Ref<String> name, u64 partBytes, bool writable,
                                              u64 limit);
    // FAT on the partition device, else NTFS through ntfsMount when given; null when neither.
    using NtfsMount = Ref<HandleFileSystem> (*)(const Ref<BlockDev>& device);
    [[nodiscard]] static Ref<LoopbackBlockDev> createForMedium(const Ref<BlockDev>& partition, Ref<String> name, u64 partBytes,
                                                 bool writable, NtfsMount ntfsMount = mountNtfs);

    [[nodiscard]] u32 sectorSize() override { return kSectorBytes; }
    [[nodiscard]] u64 sectorCount() override { return sectorCount_; }
    [[nodiscard]] u32 read(u64 lba, u32 count, void* dst) override;
    [[nodiscard]] u32 write(u64 lba, u32 count, const void* src) override;
    [[nodiscard]] Ref<String> controllerText() override;
    [[nodiscard]] Ref<String> channelText() override { return String::create(); }
    [[nodiscard]] Ref<String> deviceText() override;
    [[nodiscard]] Ref<String> unitText() override { return String::create(); }
    [[nodiscard]] Ref<String> model() override { return name_; }
    [[nodiscard]] Ref<String> serial() override { return String::create(); }
    [[nodiscard]] Ref<String> vendor() override { return String::create(); }
    [[nodiscard]] Ref<String> revision() override { return String::create(); }
    [[nodiscard]] u32 auxFlag() override { return 1; }

    void setSectorCount(u64 count) noexcept { sectorCount_ = count; }
    void setErrorSink(const Ref<CopyErrorSink>& sink);
    [[nodiscard]] u64 partSectors() const noexcept { return partSectors_; }
    const Ref<String>& name() const noexcept { return name_; }
    // The part file's name of part k.
    [[nodiscard]] Ref<String> partName(u32 k) const;
    // Whole sectors the part files hold, counted up to the first short or missing part
    // and at most wanted.
    [[nodiscard]] u64 storedSectors(u64 wanted);

protected:
    struct Behaviour {
        bool zeroFillMissing;   // missing data reads as zeros (else the read stops there)
        bool clearAfterResume;  // report 0 after a recoverable report was answered true
    };
    LoopbackBlockDev(Ref<PartFileHost> host, Ref<String> name, u64 partSectors, bool writable, u64 limit,
                     Behaviour behaviour);

private:
    // The part file, opened for writing on a writable device; created when create is set.
    [[nodiscard]] Ref<PartFile> openPart(u64 k, bool create);
    // Sectors of one stretch within a part; false when the request must end.
    [[nodiscard]] bool readStretch(u64 lba, u32 n, u8* dst, u32& done);
    [[nodiscard]] bool writeStretch(u64 lba, u32 n, const u8* src, u32& done);
    [[nodiscard]] bool report(s32 code);
    // A short write or extension: true when the sink wants the write to go on.
    [[nodiscard]] bool reportShort();
    [[nodiscard]] u32 stretch(u64 lba, u32 left) const;

    Ref<PartFileHost> host_;
    Ref<String> name_;
    u64 partSectors_;
    bool writable_;
    u64 limit_;
    Behaviour behaviour_;
    u64 sectorCount_ = kUnknownCount;
    WeakRef<CopyErrorSink> sink_;
    std::mutex mutex_;
    u64 currentPart_ = ~u64(0);
    Ref<PartFile> current_;
};

// The variants, by the file system that holds the part files.
class FatLoopbackBlockDev : public LoopbackBlockDev {
public:
    FatLoopbackBlockDev(Ref<PartFileHost> host, Ref<String> name, u64 partSectors, bool writable)
        : LoopbackBlockDev(std::move(host), std::move(name), partSectors, writable, kUnlimited, {true, false}) {}
};

class NtfsLoopbackBlockDev : public LoopbackBlockDev {
public:
    NtfsLoopbackBlockDev(Ref<PartFileHost> host, Ref<String> name, u64 partSectors, bool writable, u64 limit)
        : LoopbackBlockDev(std::move(host), std::move(name), partSectors, writable, limit, {false, true}) {}
};

class HostLoopbackBlockDev : public LoopbackBlockDev {
public:
    HostLoopbackBlockDev(Ref<PartFileHost> host, Ref<String> name, u64 partSectors, bool writable, u64 limit)
        : LoopbackBlockDev(std::move(host), std::move(name), partSectors, writable, limit, {false, true}) {}
};
