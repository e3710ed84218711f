/*
 * Prepares the disk files that the image page's tests read, and hands the same set to every
 * caller. Each disk is made as a sparse file, partitioned and formatted before the engine's backup
 * writes images into it, with the small source disk as the input each time. The source therefore
 * has to be complete before the first backup. The first step that fails ends the work, and callers
 * see it as ok being false.
 */
#include "ui/image/tests/ImageDiskKit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/backup/ImagingCopyTask.h"
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"

namespace imagekit {

namespace {

// Writes one image of the whole source device into the partition that begins at sector start of
// the target. Raw and used-only are set as opposites, so an image is either one or the other.
bool backUp(const std::string& source, const std::string& target, u64 start, const std::string& name, bool raw) {
    Ref<FileBlockDev> from = FileBlockDev::open(source);
    Ref<FileBlockDev> to = FileBlockDev::open(target);
    if (!from || !to) return false;
    Ref<TList<Ref<Medium>>> targets = TList<Ref<Medium>>::create();
    targets->append(Medium::create(to, start, str("target")));
    Ref<BackupSettings> s = BackupSettings::create();
    s->setName(str(name));
    s->setVerify(false);
    s->setRawImage(raw);
    s->setUsedOnly(!raw);
    s->setBufferSize(0x10000);
    Ref<CopyTask> task = ImagingCopyTask::createImage(Medium::create(from, Medium::kWholeDevice, str("source")), targets, s);
    task->start();
    // Fixture preparation on the real clock; a backup of 8 MB takes well under a second.
    for (int i = 0; i < 60000 && !task->finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A finished task may still have failed, so the result code and the completed copy count too.
    // When the wait of at least 60 seconds runs out, finished() is false and the fixture fails
    // instead of hanging.
    const bool done = task->finished() && task->resultCode() == 0 && task->copyCompleted();
    EXPECT_TRUE(done) << name << ": result " << task->resultCode();
    return done;
}

bool fat(const std::string& image, u64 start, u64 sectors, int bits, const std::string& label) {
    testkit::FatOptions o;
    o.fatBits = bits;
    o.offset = start * 512;
    o.size = sectors * 512;
    o.label = label;
    // FAT32 needs at least 65525 clusters. The 81920 sectors of the smaller FAT32 partition reach
    // that with one sector per cluster, but two per cluster would give fewer than 40960.
    if (bits == 32) o.clusterSectors = 1;
    return testkit::makeFat(image, o);
}

bool build(const testkit::TempDir& dir, ImageDisks& d) {
    d.target = dir.file("target.img");
    d.source = dir.file("source.img");
    d.many = dir.file("many.img");
    if (!testkit::makeSparseFile(d.source, kSourceSectors * 512)) return false;
    if (!testkit::sfdiskApply(d.source, "label: dos\nstart=2048, size=14336, type=1\n")) return false;
    if (!fat(d.source, 2048, 14336, 12, "WORK")) return false;

    // 96 MB are 196608 sectors and the last partition ends at 145408 + 20480 = 165888. The
    // remaining 30720 sectors give the page its free-space entry.
    if (!testkit::makeSparseFile(d.target, 96ull << 20)) return false;
    if (!testkit::sfdiskApply(d.target, "label: dos\nstart=2048, size=81920, type=c\nstart=83968, size=61440, type=7\n"
                                        "start=145408, size=20480, type=83\n"))
        return false;
    if (!fat(d.target, kFatStart, kFatSize, 32, "IMAGES")) return false;
    testkit::NtfsOptions n;
    n.offset = kNtfsStart * 512;
    n.size = kNtfsSize * 512;
    n.label = "VAULT";
    if (!testkit::makeNtfs(d.target, n)) return false;
    testkit::ExtOptions e;
    e.offset = kExtStart * 512;
    e.size = kExtSize * 512;
    if (!testkit::makeExt(d.target, e)) return false;
    d.fatImages = {"weekly", "rawcopy"};
    d.ntfsImages = {"vault"};
    if (!backUp(d.source, d.target, kFatStart, "weekly", false)) return false;
    if (!backUp(d.source, d.target, kFatStart, "rawcopy", true)) return false;
    if (!backUp(d.source, d.target, kNtfsStart, "vault", false)) return false;

    if (!testkit::makeSparseFile(d.many, 128ull << 20)) return false;
    if (!testkit::sfdiskApply(d.many, "label: dos\nstart=2048, size=260096, type=c\n")) return false;
    if (!fat(d.many, kManyStart, 260096, 32, "MANY")) return false;
    // The names run from image100 to image149. With three digits throughout, their creation order
    // is also their sorted order, which the listing test relies on when it compares.
    for (u32 i = 0; i < kManyImages; ++i) {
        d.manyImages.push_back("image" + std::to_string(100 + i));
        if (!backUp(d.source, d.many, kManyStart, d.manyImages.back(), false)) return false;
    }
    return true;
}

}  // namespace

const ImageDisks& imageDisks() {
    // The folder is declared before the disks because their initializer writes into it. Both are
    // set up once, on the first call, and a failed build is kept rather than tried again.
    static testkit::TempDir dir;
    static ImageDisks disks = [] {
        ImageDisks d;
        d.ok = build(dir, d);
        return d;
    }();
    return disks;
}

}  // namespace imagekit
