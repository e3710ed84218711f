#pragma once
// One open file or directory of a FAT volume as a byte stream over its cluster chain,
// readable and writable as the runtime's input and output streams.
// Position and size are the object's own and not locked: one writer per file. Every
// FAT and data access goes through the volume, under its monitor.
#include <atomic>
#include <functional>

#include "filesystems/ExtentList.h"
#include "runtime/core/Object.h"
#include "runtime/core/String.h"
#include "runtime/io/Stream.h"

class FatVolume;
class FatDirEntry;

class SIEVRA_API FatFile : public virtual InStrm, public virtual OutStrm {
public:
    static constexpr u32 kMaxSize = 0x7FFFFFFF;

    // A file or directory over its entry; size is the entry's (a directory: its chain's).
    [[nodiscard]] static Ref<FatFile> create(Ref<FatVolume> volume, Ref<FatDirEntry> entry, bool readOnly);
    // The FAT32 root directory's chain (no entry; holds the volume only weakly).
    [[nodiscard]] static Ref<FatFile> createRoot(Ref<FatVolume> volume, const ExtentList& runs);
    ~FatFile() override;

    // Bytes moved at the position, which moves on (the file's input and output stream).
    [[nodiscard]] u32 read(void* buffer, u32 count) override;
    [[nodiscard]] u32 write(const void* buffer, u32 count) override;
    // Positional forms that leave the position alone (directories use them).
    [[nodiscard]] u32 readAt(u32 position, void* buffer, u32 count);
    [[nodiscard]] u32 writeAt(u32 position, const void* buffer, u32 count);

    [[nodiscard]] u64 size() const noexcept { return size_; }
    [[nodiscard]] u64 position() const noexcept { return position_; }
    // Absolute (high must not be negative) or relative (high:low as a signed 64-bit
    // offset); the position stays within 0 .. size.
    void seek(u32 low, s32 high, bool relative);
    // Cuts the file at the position and frees the clusters behind it.
    [[nodiscard]] bool truncate();
    // "system", "hidden" or "readonly" set ("true") or cleared (anything else).
    [[nodiscard]] bool setAttribute(Ref<String> name, Ref<String> value);
    // Writes the size and first cluster to the entry now.
    [[nodiscard]] bool storeEntry();

    [[nodiscard]] bool isDirectory() const noexcept { return directory_; }
    [[nodiscard]] bool isReadOnly() const noexcept { return readOnly_.load(std::memory_order_relaxed); }
    // A later opening for writing makes the shared object writable.
    void allowWrite() noexcept { readOnly_.store(false, std::memory_order_relaxed); }
    const ExtentList& runs() const noexcept { return runs_; }
    [[nodiscard]] u32 firstCluster() const noexcept { return runs_.empty() ? 0 : runs_.runs().front().first; }
    const Ref<FatDirEntry>& entry() const noexcept { return entry_; }
    [[nodiscard]] Ref<FatVolume> volume() const;

private:
    friend struct ::Creation;
    FatFile(Ref<FatVolume> volume, Ref<FatDirEntry> entry, const ExtentList& runs, u32 size, bool readOnly,
            bool directory, bool weakOnly);
    // The volume cluster holding the file's cluster index, or 0; clusters answers how
    // many consecutive ones from it the run holds.
    [[nodiscard]] u32 clusterAt(u32 index, u32& clusters);
    // Makes room for end bytes; false when the volume cannot give the clusters.
    [[nodiscard]] bool grow(FatVolume& vol, u32 end);
    [[nodiscard]] u32 lastCluster() const noexcept;
    // Frees the clusters past the ones holding bytes (volume monitor held); false when
    // the chain was no longer.
    [[nodiscard]] bool dropClustersPast(FatVolume& vol, u32 bytes);
    // Moves count bytes at position run piece by run piece through move(first cluster,
    // clusters, offset in the first, bytes done so far, piece length) -> bytes moved.
    using Piece = std::function<u32(u32, u32, u32, u32, u32)>;
    [[nodiscard]] u32 transfer(FatVolume& vol, u32 position, u32 count, const Piece& move);

    Ref<FatVolume> keep_;          // keeps the volume open while the file is
    WeakRef<FatVolume> volume_;
    Ref<FatDirEntry> entry_;
    ExtentList runs_;
    u32 size_;
    u32 position_ = 0;
    std::atomic<bool> readOnly_;
    bool directory_;
};
