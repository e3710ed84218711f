#pragma once
// FAT directories: 32-byte entries, long names assembled from their long-name entries,
// finding and creating entries with generated short names, listing and the label.
#include <functional>
#include <string>

#include "engine/base/SievraApi.h"
#include "filesystems/fat/FatLayout.h"
#include "runtime/core/Object.h"
#include "runtime/core/String.h"

class FatVolume;
class FatFile;
class FatDirEntry;

// One listed entry.
struct FatEntryInfo {
    Ref<String> name;  // the long name, else the short one
    u64 size = 0;
    u64 allocated = 0;  // the size again
    u64 created = 0;    // creation date << 32 | creation time << 8 | tenths
    u64 accessed = 0;   // access date << 32
    u8 attributes = 0;
    u32 firstCluster = 0;
};

class SIEVRA_API FATDirBase : public virtual Object {
public:
    static constexpr u32 kNoIndex = ~u32(0);

    [[nodiscard]] virtual bool writeEntry(u32 index, const FatDirRecord& in) = 0;
    // The driver never deletes entries.
    void freeEntry();
    // Index of count consecutive free entries, reserved at once; kNoIndex when the
    // directory has no room. *usedEnd tells whether the run took the end marker.
    [[nodiscard]] u32 allocateEntries(u32 count, bool* usedEnd = nullptr);
    // False past the directory's end and when the entry cannot be read.
    [[nodiscard]] virtual bool readEntry(u32 index, FatDirRecord* out) = 0;
    // The directory's present size covers entry index (it may still be unreadable).
    [[nodiscard]] virtual bool holdsEntry(u32 index) = 0;
    [[nodiscard]] Ref<FatDirEntry> find(Ref<String> name);
    [[nodiscard]] Ref<FatDirEntry> addEntry(Ref<String> longName, bool directory);
    [[nodiscard]] virtual u32 firstCluster() = 0;
    [[nodiscard]] virtual bool isRoot() = 0;
    // The n-th listed entry (from 0); false past the end and when the directory cannot
    // be read up to it.
    [[nodiscard]] bool entryInfo(u32 n, FatEntryInfo* out);
    [[nodiscard]] Ref<String> makeShortName(Ref<String> longName);
    // The name of the first entry whose attribute is exactly the label's; empty if none.
    [[nodiscard]] Ref<String> label();
    // Writes "." and ".." into a new directory whose parent has first cluster parent
    // (0 for the root).
    [[nodiscard]] bool writeDotEntries(u32 parentCluster);
    [[nodiscard]] Ref<FatVolume> volume() const;

protected:
    explicit FATDirBase(const Ref<FatVolume>& volume);

private:
    struct Listed {
        u32 index;
        FatDirRecord rec;
        std::string longName;  // empty when none was assembled
    };
    enum class Walk { kStopped, kEnd, kUnreadable };
    // One entry: kStopped when read, kEnd past the directory's end, kUnreadable (logged)
    // when the device did not answer.
    [[nodiscard]] Walk readListed(u32 index, FatDirRecord* out);
    // Visits the listed entries in order: kStopped when visit returned true, kEnd when
    // every entry was visited, kUnreadable when the directory could not be read whole,
    // so a name that was not visited may still be there.
    [[nodiscard]] Walk scan(const std::function<bool(const Listed&)>& visit);
    // The long name of the count entries at first that precede shortRec; empty when
    // the sequence is damaged. False when one of them cannot be read.
    [[nodiscard]] bool assembleLongName(u32 first, u32 count, const FatDirRecord& shortRec, std::string* name);
    [[nodiscard]] Ref<FatDirEntry> findLocked(std::string_view name);

    WeakRef<FatVolume> volume_;
};

// The fixed root area of FAT12/16.
class SIEVRA_API FatRootDir : public FATDirBase {
public:
    [[nodiscard]] static Ref<FATDirBase> create(const Ref<FatVolume>& volume);
    [[nodiscard]] bool writeEntry(u32 index, const FatDirRecord& in) override;
    [[nodiscard]] bool readEntry(u32 index, FatDirRecord* out) override;
    [[nodiscard]] bool holdsEntry(u32 index) override;
    [[nodiscard]] u32 firstCluster() override { return 0; }
    [[nodiscard]] bool isRoot() override { return true; }

private:
    explicit FatRootDir(const Ref<FatVolume>& volume) : FATDirBase(volume) {}
    [[nodiscard]] bool entryOffset(u32 index, u64* byteOffset);
};

// A directory in a cluster chain (also the FAT32 root).
class SIEVRA_API FatDir : public FATDirBase {
public:
    // Entries beyond this index are refused (the format's limit of a directory).
    static constexpr u32 kMaxEntries = 65536;
    [[nodiscard]] static Ref<FATDirBase> create(const Ref<FatFile>& file, bool root);
    [[nodiscard]] bool writeEntry(u32 index, const FatDirRecord& in) override;
    [[nodiscard]] bool readEntry(u32 index, FatDirRecord* out) override;
    [[nodiscard]] bool holdsEntry(u32 index) override;
    [[nodiscard]] u32 firstCluster() override;
    [[nodiscard]] bool isRoot() override { return root_; }
    const Ref<FatFile>& file() const noexcept { return file_; }

private:
    FatDir(const Ref<FatVolume>& volume, const Ref<FatFile>& file, bool root)
        : FATDirBase(volume), file_(file), root_(root) {}
    Ref<FatFile> file_;
    bool root_;
};

// One entry found or created: its directory, the index of its short entry and a copy
// of that entry, written back by the setters.
class SIEVRA_API FatDirEntry : public virtual Object {
public:
    [[nodiscard]] static Ref<FatDirEntry> create(Ref<FATDirBase> dir, u32 index, const FatDirRecord& rec, std::string longName);

    [[nodiscard]] u32 size() const noexcept { return rec_.size; }
    [[nodiscard]] u32 firstCluster() const noexcept { return u32(rec_.clusterHigh) << 16 | rec_.clusterLow; }
    [[nodiscard]] bool isDirectory() const noexcept { return rec_.attr & FatAttr::kDirectory; }
    [[nodiscard]] u8 attributes() const noexcept { return rec_.attr; }
    // Size and first cluster in one write (the size is kept 0 for directories).
    [[nodiscard]] bool setState(u32 size, u32 firstCluster);
    [[nodiscard]] bool setSize(u32 size) { return setState(size, firstCluster()); }
    [[nodiscard]] bool setFirstCluster(u32 cluster) { return setState(size(), cluster); }
    [[nodiscard]] bool setAttribute(std::string_view name, std::string_view value);
    [[nodiscard]] Ref<String> name() const;
    const Ref<FATDirBase>& directory() const noexcept { return dir_; }
    [[nodiscard]] u32 index() const noexcept { return index_; }
    const FatDirRecord& record() const noexcept { return rec_; }

private:
    FatDirEntry(Ref<FATDirBase> dir, u32 index, const FatDirRecord& rec, std::string longName)
        : dir_(std::move(dir)), index_(index), rec_(rec), longName_(std::move(longName)) {}
    Ref<FATDirBase> dir_;
    u32 index_;
    FatDirRecord rec_;
    std::string longName_;
};
