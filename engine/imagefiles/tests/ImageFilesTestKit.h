#pragma once
// Fixtures of the image-file tests: part files in memory, an in-memory stand-in for the
// NTFS driver's handle layer, error sinks, FAT volumes made by mkfs.fat, and patterned
// bytes.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/CopyTask.h"
#include "engine/imagefiles/PartFile.h"
#include "filesystems/fat/FatVolume.h"
#include "filesystems/ntfs/driver/HandleFileSystem.h"
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"

namespace imagefilestest {

using Bytes = std::vector<u8>;

inline Bytes pattern(size_t n, u32 seed = 1) {
    Bytes b(n);
    u32 x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<u8>(x >> 16);
    }
    return b;
}

// Files in memory by path; a file may be given a capacity (a full volume) or made to
// fail its reads.
struct MemFiles {
    std::map<std::string, Bytes> files;
    std::map<std::string, u64> capacity;
    std::set<std::string> unreadable;
    std::vector<std::string> opened;  // every path open or create was asked for
    bool countOnly = false;           // keep sizes, not bytes (very large files)
    // A write the capacity cuts short still sets the size it asked for (a driver whose
    // file no longer holds what its writes reported).
    bool sizeOnShortWrite = false;
    std::map<std::string, u64> sizes;
    std::set<std::string> untrimmable;  // setSize fails unless it empties the file
    struct Read {
        std::string path;
        u64 position;
        u32 n;
    };
    std::vector<Read> reads;  // every read asked for
};

class MemPartFile : public PartFile {
public:
    MemPartFile(MemFiles& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
    u64 size() override { return fs_.countOnly ? fs_.sizes[path_] : fs_.files[path_].size(); }
    u32 readAt(u64 position, void* p, u32 n) override {
        fs_.reads.push_back({path_, position, n});
        if (fs_.unreadable.count(path_)) return 0;
        const Bytes& b = fs_.files[path_];
        if (position >= b.size()) return 0;
        const u64 k = std::min<u64>(n, b.size() - position);
        std::copy(b.begin() + position, b.begin() + position + k, static_cast<u8*>(p));
        return static_cast<u32>(k);
    }
    u32 writeAt(u64 position, const void* p, u32 n) override {
        u64 k = n;
        auto cap = fs_.capacity.find(path_);
        if (cap != fs_.capacity.end()) k = position >= cap->second ? 0 : std::min<u64>(k, cap->second - position);
        if (fs_.countOnly) {
            fs_.sizes[path_] = std::max(fs_.sizes[path_], position + k);
            return static_cast<u32>(k);
        }
        Bytes& b = fs_.files[path_];
        if (b.size() < position + k) b.resize(position + k);
        if (k < n && fs_.sizeOnShortWrite && b.size() < position + n) b.resize(position + n);
        std::copy(static_cast<const u8*>(p), static_cast<const u8*>(p) + k, b.begin() + position);
        return static_cast<u32>(k);
    }
    bool setSize(u64 bytes) override {
        if (bytes != 0 && fs_.untrimmable.count(path_)) return false;
        if (fs_.countOnly) return fs_.sizes[path_] = bytes, true;
        fs_.files[path_].resize(bytes);
        return true;
    }

private:
    MemFiles& fs_;
    std::string path_;
};

class MemPartHost : public PartFileHost {
public:
    explicit MemPartHost(MemFiles& fs) : fs_(fs) {}
    Ref<PartFile> open(const Ref<String>& path, bool) override {
        fs_.opened.push_back(std::string(sv(path)));
        const bool there = fs_.countOnly ? fs_.sizes.count(std::string(sv(path))) : fs_.files.count(std::string(sv(path)));
        return there ? Ref<PartFile>(new MemPartFile(fs_, std::string(sv(path)))) : nullptr;
    }
    Ref<PartFile> create(const Ref<String>& path) override {
        const std::string p(sv(path));
        fs_.opened.push_back(p);
        if (fs_.countOnly) fs_.sizes[p];
        else fs_.files[p];
        return Ref<PartFile>(new MemPartFile(fs_, p));
    }

private:
    MemFiles& fs_;
};

// The NTFS handle layer in memory: a tree of folders and files by absolute path, a
// volume of fixed capacity, the "system" and "hidden" flags.
class FakeNtfs : public HandleFileSystem {
public:
    struct Node {
        bool directory = false;
        Bytes data;
        bool system = false, hidden = false;
    };
    std::map<std::string, Node> nodes{{"/", Node{true, {}, false, false}}};
    u64 capacity = 64ull << 20;
    u32 flushes = 0;

    u32 open(const Ref<String>& path, u32 kind, bool) override {
        if (kind == kVolume) return kVolumeHandle;
        std::string p(sv(path));
        if (p.size() > 1 && p.back() == '/') p.pop_back();
        auto it = nodes.find(p);
        if (it == nodes.end() || it->second.directory != (kind == kDirectory)) return 0;
        handles_[next_] = p;
        return next_++;
    }
    bool flush(u32 h) override { return h == kVolumeHandle && ++flushes; }
    void close(u32 h) override { handles_.erase(h); }
    u64 getCapacity(u32 h) override { return h == kVolumeHandle ? capacity : 0; }
    s32 setAttribute(u32 h, const Ref<String>& attribute, const u8* value, u32) override {
        Node* n = node(h);
        if (!n) return -1;
        if (sv(attribute) == "system") n->system = *value != 0;
        else if (sv(attribute) == "hidden") n->hidden = *value != 0;
        else return 64;
        return 0;
    }
    u32 read(u32 h, IoBuffer b, u64 position, u32 length) override {
        Node* n = node(h);
        if (!n || n->directory || position >= n->data.size()) return 0;
        const u64 k = std::min<u64>(length, n->data.size() - position);
        std::copy(n->data.begin() + position, n->data.begin() + position + k, b.bytes());
        return static_cast<u32>(k);
    }
    u32 write(u32 h, IoBuffer b, u64 position, u32 length) override {
        Node* n = node(h);
        if (!n || n->directory || position + length > n->data.size()) return 0;  // within the set size only
        std::copy(b.bytes(), b.bytes() + length, n->data.begin() + position);
        return length;
    }
    u64 getSize(u32 h) override {
        if (h == kVolumeHandle) return used();
        Node* n = node(h);
        return n ? n->data.size() : 0;
    }
    u64 setSize(u32 h, u64 size) override {
        Node* n = node(h);
        if (!n || n->directory) return 0;
        const u64 room = capacity - used() + n->data.size();
        n->data.resize(std::min(size, room));
        return n->data.size();
    }
    bool create(u32 dir, const Ref<String>& name, u32 kind) override {
        Node* d = node(dir);
        if (!d || !d->directory || (kind != kFile && kind != kDirectory)) return false;
        const std::string& base = handles_[dir];
        const std::string p = (base == "/" ? "" : base) + "/" + std::string(sv(name));
        if (nodes.count(p)) return false;
        nodes[p].directory = kind == kDirectory;
        return true;
    }

    // Not used by the image files.
    u32 getKind(u32) override { return 0; }
    bool remove(u32, const Ref<String>&) override { return false; }
    u32 findOpenHandle(u32, const Ref<String>&) override { return 0; }
    bool move(u32, const Ref<String>&, u32) override { return false; }
    u32 entryCount(u32) override { return 0; }
    Ref<FileInfo> stat(u32) override { return nullptr; }
    Ref<FileInfo> entryAt(u32, u32) override { return nullptr; }
    Ref<RunCursor> dataRuns(u32) override { return nullptr; }

    u64 used() const {
        u64 u = 0;
        for (const auto& [p, n] : nodes) u += n.data.size();
        return u;
    }
    bool allClosed() const { return handles_.empty(); }

private:
    Node* node(u32 h) {
        auto it = handles_.find(h);
        return it == handles_.end() ? nullptr : &nodes[it->second];
    }
    std::map<u32, std::string> handles_;
    u32 next_ = 101;
};

// Answers every report with what the function says, and records the codes.
class RecordingSink : public CopyErrorSink {
public:
    explicit RecordingSink(std::function<bool(s32)> answer) : answer_(std::move(answer)) {}
    bool report(s32 code) override {
        codes.push_back(code);
        return answer_(code);
    }
    std::vector<s32> codes;

private:
    std::function<bool(s32)> answer_;
};

// A FAT volume of the given size in MiB made by mkfs.fat in dir, and its device.
struct FatImage {
    std::string path;
    Ref<FileBlockDev> device;
    Ref<FatVolume> volume;
};
inline FatImage makeFatImage(const testkit::TempDir& dir, const std::string& name, unsigned mib, int fatBits,
                             unsigned clusterSectors = 0) {
    FatImage img;
    img.path = dir.file(name);
    EXPECT_TRUE(testkit::makeSparseFile(img.path, static_cast<unsigned long long>(mib) << 20));
    testkit::FatOptions o;
    o.fatBits = fatBits;
    o.clusterSectors = clusterSectors;
    EXPECT_TRUE(testkit::makeFat(img.path, o));
    img.device = FileBlockDev::open(img.path);
    if (img.device) img.volume = FatVolume::openVolume(img.device);
    EXPECT_TRUE(img.volume) << "no FAT volume on " << img.path;
    return img;
}

// Bytes of a file on a FAT image through mtype.
inline Bytes mtoolsRead(const std::string& image, const std::string& path) {
    testkit::CommandResult r = testkit::fatRead(image, 0, path);
    EXPECT_TRUE(r.ok()) << r.describe();
    return Bytes(r.out.begin(), r.out.end());
}

}  // namespace imagefilestest
