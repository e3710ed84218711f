#pragma once
// Fixtures of the backup tests: the partitioned source disk of the copy tests (FAT16,
// NTFS and an ext3 logical volume), target disks with a FAT32 (or NTFS) partition
// followed by a partition of random bytes, and reading the written images back.
#include <gtest/gtest.h>

#include <string>

#include "engine/backup/ImagingCopyTask.h"
#include "engine/copy/MultiSievraTask.h"
#include "engine/copy/tests/DiskImageKit.h"
#include "engine/imagefiles/FatImageAccessor.h"
#include "engine/imagefiles/ImageAccessorFactory.h"
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/core/Thread.h"
#include "runtime/testkit/TestKit.h"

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

// Runs a started task to its end (at most timeoutMs).
inline bool waitForEnd(const Ref<CopyTask>& task, u64 timeoutMs = 30000) {
    for (u64 waited = 0; waited < timeoutMs; waited += 5) {
        if (task->finished()) return true;
        Thd::sleep(5);
    }
    return false;
}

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
