#pragma once
// Fixtures of the backup tests: the partitioned source disk of the copy tests (FAT16,
// NTFS and an ext3 logical volume), target disks with a FAT32 (or NTFS) partition
// followed by a partition of random bytes, and reading the written images back.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>

#include "engine/backup/ImagingCopyTask.h"
#include "engine/copy/MultiSievraTask.h"
#include "engine/copy/tests/DiskImageKit.h"
#include "engine/imagefiles/FatImageAccessor.h"
#include "engine/imagefiles/ImageAccessorFactory.h"
#include "engine/tests/TaskWait.h"
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/core/Thread.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"

namespace backuptest {

struct TargetLayout {
    static constexpr u64 kSectors = 122880;  // 60 MiB
    static constexpr u64 kImageStart = 2048, kImageSize = 81920;
    static constexpr u64 kNextStart = 83968, kNextSize = 36864;
    static u64 bytes(u64 sectors) { return sectors * 512; }
};

enum class TargetFs { Fat32, Ntfs };

// A target disk: partition 1 holds the file system for images, partition 2 random bytes.
inline bool buildTargetImage(const testkit::TempDir& dir, const std::string& path, TargetFs fs = TargetFs::Fat32,
                             u64 imageSize = TargetLayout::kImageSize) {
    using L = TargetLayout;
    if (!testkit::makeSparseFile(path, L::bytes(L::kSectors))) return false;
    const std::string script = "label: dos\nstart=2048, size=" + std::to_string(imageSize) +
                               (fs == TargetFs::Fat32 ? ", type=c\n" : ", type=7\n") +
                               "start=83968, size=36864, type=83\n";
    if (!testkit::sfdiskApply(path, script)) return false;
    const std::string noise = dir.file("noise.bin");
    copytest::writeRandomFile(noise, L::bytes(L::kNextSize), 77);
    if (!testkit::insertRegion(noise, path, L::bytes(L::kNextStart))) return false;
    if (fs == TargetFs::Ntfs) {
        testkit::NtfsOptions o;
        o.offset = L::bytes(L::kImageStart);
        o.size = L::bytes(imageSize);
        return testkit::makeNtfs(path, o);
    }
    testkit::FatOptions o;
    o.fatBits = 32;
    o.clusterSectors = 1;
    o.offset = L::bytes(L::kImageStart);
    o.size = L::bytes(imageSize);
    o.label = "IMAGES";
    return testkit::makeFat(path, o);
}

// The source disk and the target disks are built once per test program; each test
// works on copies of its own.
class DiskTemplates {
public:
    static DiskTemplates& instance() {
        static DiskTemplates t;
        return t;
    }
    // Paths of the built source, or empty when it could not be built.
    std::string source() {
        std::lock_guard<std::mutex> guard(mutex_);
        if (source_.empty() && copytest::buildDiskImage(dir_, dir_.file("source.img"))) source_ = dir_.file("source.img");
        return source_;
    }
    std::string target(TargetFs fs, u64 imageSize) {
        std::lock_guard<std::mutex> guard(mutex_);
        const std::string name = (fs == TargetFs::Fat32 ? "fat-" : "ntfs-") + std::to_string(imageSize) + ".img";
        if (!built_.count(name) && buildTargetImage(dir_, dir_.file(name), fs, imageSize)) built_.insert(name);
        return built_.count(name) ? dir_.file(name) : std::string();
    }
    std::string noise() { return dir_.file("noise.bin"); }

private:
    testkit::TempDir dir_;
    std::mutex mutex_;
    std::string source_;
    std::set<std::string> built_;
};

inline bool copyFile(const std::string& from, const std::string& to) {
    return !from.empty() && testkit::runCommand({"cp", "--sparse=always", from, to}).ok();
}

// A test's own source and target disk.
struct TestDisks {
    testkit::TempDir dir;
    std::string source = dir.file("source.img");
    std::string target = dir.file("target.img");
    std::string noise;  // the bytes of the target's second partition

    bool build(TargetFs fs = TargetFs::Fat32, u64 imageSize = TargetLayout::kImageSize) {
        DiskTemplates& t = DiskTemplates::instance();
        noise = t.noise();
        return copyFile(t.source(), source) && copyFile(t.target(fs, imageSize), target);
    }
    bool targetClean() {
        const testkit::CommandResult r = testkit::checkFat(target, TargetLayout::bytes(TargetLayout::kImageStart),
                                                           TargetLayout::bytes(TargetLayout::kImageSize));
        EXPECT_TRUE(r.ok()) << r.describe() << r.out;
        return r.ok();
    }
};

inline Ref<Medium> wholeDisk(const std::string& path) {
    Ref<FileBlockDev> dev = FileBlockDev::open(path);
    return dev ? Medium::create(dev, Medium::kWholeDevice, str("disk")) : nullptr;
}

inline Ref<Medium> partitionOf(const std::string& path, u64 start) {
    Ref<FileBlockDev> dev = FileBlockDev::open(path);
    return dev ? Medium::create(dev, start, str("partition")) : nullptr;
}

inline Ref<TList<Ref<Medium>>> mediaList(std::initializer_list<Ref<Medium>> media) {
    Ref<TList<Ref<Medium>>> list = TList<Ref<Medium>>::create();
    for (const Ref<Medium>& m : media) list->append(m);
    return list;
}

using enginetest::waitForEnd;

// Waits until pred holds (at most timeoutMs).
template <class Pred>
bool waitFor(Pred pred, u64 timeoutMs = 20000) {
    for (u64 waited = 0; waited < timeoutMs; waited += 2) {
        if (pred()) return true;
        Thd::sleep(2);
    }
    return false;
}

// The image as a fresh look at the target partition finds it.
inline Ref<ImageFileSet> openImage(const std::string& path, u64 start, const std::string& name) {
    Ref<FileBlockDev> dev = FileBlockDev::open(path);
    Ref<BlockDev> part = dev ? MultiSievraTask::openMedium(Medium::create(dev, start), false) : nullptr;
    Ref<FSImageAccessorFactory> f = part ? FSImageAccessorFactory::create(part) : nullptr;
    return f ? f->open(str(name)) : nullptr;
}

inline Ref<BackupSettings> settingsFor(const std::string& name, bool verify = true) {
    Ref<BackupSettings> s = BackupSettings::create();
    s->setName(str(name));
    s->setVerify(verify);
    s->setBufferSize(0x10000);
    return s;
}

}  // namespace backuptest
