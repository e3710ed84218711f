// The loopback device over part files on FAT volumes made by mkfs.fat, read back with
// mtools.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/imagefiles/FatPartFiles.h"
#include "engine/imagefiles/ImageNames.h"
#include "engine/imagefiles/LoopbackBlockDev.h"
#include "engine/imagefiles/tests/ImageFilesTestKit.h"

using namespace imagefilestest;

namespace {

// Writes sectors through a loopback device that spreads them over part files on a FAT volume, then
// checks the files themselves as well as what the device reads back. Each test makes its own
// volume in a temporary directory, so no state passes between them. Where the image is inspected
// from outside, the device is released and the volume flushed first. The tests of a full volume
// and of an impossible path attach a sink whose answer decides whether the write goes on (true) or
// ends with a short count (false).
constexpr u64 kMiB = 1 << 20;

// The stream is a temporary, so it is flushed and closed at the end of its statement, and the file
// is complete before its path is handed to an external tool.
std::string writeHostFile(const testkit::TempDir& dir, const std::string& name, const Bytes& data) {
    const std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<long>(data.size()));
    return path;
}

}  // namespace

TEST(LoopbackFat, RawImageInPartsJoinsToTheSource) {
    testkit::TempDir dir;
    // One-sector clusters give 64 MiB roughly 129,000 clusters. FAT32 needs at least 65,525, which
    // two-sector clusters would just miss on a volume this small.
    FatImage img = makeFatImage(dir, "fat32", 64, 32, 1);
    ASSERT_TRUE(img.volume);
    // The last component is the base of the part names, so the folders needed are the ones above
    // it. Part 0 is later read as the file data inside raw.img.
    ASSERT_TRUE(FatPartHost::create(img.volume)->makeFolders(str("Vantora Images/raw.img/data")));
    Ref<LoopbackBlockDev> dev = LoopbackBlockDev::createOnFat(img.volume, str("Vantora Images/raw.img/data"), kMiB, true);
    ASSERT_TRUE(dev);
    // 20 MiB and 3 sectors make 40,963 sectors. With 2,048 sectors to a part that is 20 full parts
    // and a last one of 1,536 bytes.
    const Bytes source = pattern(20 * kMiB + 3 * 512, 9);
    const u64 sectors = source.size() / 512;
    dev->setSectorCount(sectors);
    // Requests of odd sizes that cross part boundaries.
    for (u64 s = 0; s < sectors;) {
        // The first request takes sectors 0 to 1499. The second starts at 1500, takes 1500 + 100 =
        // 1600 sectors and so crosses the first part boundary at 2048.
        const u32 n = static_cast<u32>(std::min<u64>(sectors - s, 1500 + s % 700));
        ASSERT_EQ(dev->write(s, n, source.data() + s * 512), n) << s;
        s += n;
    }
    Bytes back(source.size());
    for (u64 s = 0; s < sectors;) {
        // 3,000 sectors are more than a part holds, so full-size reads must cross a boundary, at
        // other places than the writes did.
        const u32 n = static_cast<u32>(std::min<u64>(sectors - s, 3000));
        ASSERT_EQ(dev->read(s, n, back.data() + s * 512), n) << s;
        s += n;
    }
    EXPECT_TRUE(back == source);
    // fsck and mtools read the image file, not the volume object. Data still held in memory would
    // be missing from what they see, so the device goes first and the flush follows.
    dev = nullptr;
    EXPECT_TRUE(img.volume->flush());

    testkit::CommandResult fsck = testkit::checkFat(img.path);
    EXPECT_TRUE(fsck.ok()) << fsck.describe() << fsck.out;
    Bytes joined;
    // Index 20 is included because it is the short last part. The size check on each part also
    // catches data that joins correctly but was split at the wrong place.
    for (u32 k = 0; k <= 20; ++k) {
        const std::string part = "::/Vantora Images/raw.img/" + std::string(sv(imagenames::partName(str("data"), k)));
        const Bytes p = mtoolsRead(img.path, part);
        EXPECT_EQ(p.size(), k < 20 ? kMiB : 3 * 512) << part;
        joined.insert(joined.end(), p.begin(), p.end());
    }
    const std::string joinedPath = writeHostFile(dir, "joined", joined);
    const std::string sourcePath = writeHostFile(dir, "source", source);
    testkit::CommandResult cmp = testkit::runTool({"cmp", joinedPath, sourcePath});
    EXPECT_TRUE(cmp.ok()) << cmp.describe() << cmp.out;
}

TEST(LoopbackFat, UnwrittenSectorsReadAsZerosAndGapsAreFilled) {
    testkit::TempDir dir;
    FatImage img = makeFatImage(dir, "fat16", 16, 16);
    ASSERT_TRUE(img.volume);
    // Parts of 64 sectors put sector 40 in part 0 and sector 200 in part 3, at offset 8 (3 * 64 +
    // 8).
    Ref<LoopbackBlockDev> dev = LoopbackBlockDev::createOnFat(img.volume, str("sparse"), 64 * 512, true);
    ASSERT_TRUE(dev);
    const Bytes one = pattern(512, 4);
    ASSERT_EQ(dev->write(40, 1, one.data()), 1u);
    ASSERT_EQ(dev->write(200, 1, one.data()), 1u);  // part 3; parts 1 and 2 never written
    dev = nullptr;
    EXPECT_TRUE(img.volume->flush());
    const Bytes part0 = mtoolsRead(img.path, "::/sparse");
    // The file ends right after the written sector, 40 + 1. FAT has no sparse files, so the 40
    // skipped sectors occupy real clusters and must have been filled with zeros.
    ASSERT_EQ(part0.size(), 41u * 512);
    EXPECT_EQ(Bytes(part0.begin(), part0.begin() + 40 * 512), Bytes(40 * 512, 0));
    EXPECT_EQ(Bytes(part0.begin() + 40 * 512, part0.end()), one);

    // A second volume object on the same device reads what was flushed, without leaning on the
    // state of the first one.
    Ref<LoopbackBlockDev> ro = LoopbackBlockDev::createOnFat(FatVolume::openVolume(img.device), str("sparse"), 64 * 512, false);
    // The 0xEE fill makes an untouched byte visible. The read spans four parts and has to supply
    // zeros for the absent parts 1 and 2 and for part 3 beyond its ninth sector.
    Bytes got(256 * 512, 0xEE);
    ASSERT_EQ(ro->read(0, 256, got.data()), 256u);
    Bytes want(256 * 512, 0);
    std::copy(one.begin(), one.end(), want.begin() + 40 * 512);
    std::copy(one.begin(), one.end(), want.begin() + 200 * 512);
    EXPECT_TRUE(got == want);
    EXPECT_EQ(ro->write(0, 1, one.data()), 0u);
    // A read-only device creates nothing.
    EXPECT_FALSE(img.volume->openFile(str("sparse.1"), FatVolume::kOpenRead));
}

TEST(LoopbackFat, AFullVolumePausesTheWriteUntilSpaceIsFreed) {
    testkit::TempDir dir;
    FatImage img = makeFatImage(dir, "fat16", 16, 16);
    ASSERT_TRUE(img.volume);
    // Leave about 1 MiB free.
    Ref<FatFile> filler = img.volume->openFile(str("filler"), FatVolume::kOpenWrite | FatVolume::kOpenCreate);
    const Bytes chunk(kMiB, 0x55);
    const u64 fill = img.volume->freeSectors() * 512 - kMiB;
    for (u64 done = 0; done < fill;) {
        const u32 k = static_cast<u32>(std::min<u64>(chunk.size(), fill - done));
        ASSERT_EQ(filler->write(chunk.data(), k), k);
        done += k;
    }
    // Three times the space left, and less than one 8 MiB part, so the volume fills up in the
    // middle of a single file.
    const Bytes data = pattern(3 * kMiB, 5);
    const u32 sectors = static_cast<u32>(data.size() / 512);

    // The sink frees the space on the first report and lets the write go on.
    Ref<RecordingSink> resume(new RecordingSink([&](s32 code) {
        if (code == 0x1000) {
            filler->seek(0, 0, false);
            EXPECT_TRUE(filler->truncate());
        }
        return true;
    }));
    Ref<LoopbackBlockDev> dev = LoopbackBlockDev::createOnFat(img.volume, str("raw"), 8 * kMiB, true);
    dev->setErrorSink(resume);
    // The full count shows that the pause is invisible to the caller: the same call finishes after
    // the sink has made room.
    EXPECT_EQ(dev->write(0, sectors, data.data()), sectors);
    ASSERT_FALSE(resume->codes.empty());
    EXPECT_EQ(resume->codes.front(), 0x1000);
    Bytes back(data.size());
    EXPECT_EQ(dev->read(0, sectors, back.data()), sectors);
    EXPECT_TRUE(back == data);
}

TEST(LoopbackFat, AStoppedOrUnwatchedShortWriteAnswersWhatWasWritten) {
    testkit::TempDir dir;
    FatImage img = makeFatImage(dir, "fat16", 16, 16);
    ASSERT_TRUE(img.volume);
    // Measured once for both passes, so the second pass relies on the first giving its space back.
    const u64 freeBytes = img.volume->freeSectors() * 512;
    const Bytes data = pattern(freeBytes + kMiB, 6);
    const u32 sectors = static_cast<u32>(data.size() / 512);
    for (bool withSink : {true, false}) {
        Ref<RecordingSink> stop(new RecordingSink([](s32) { return false; }));
        Ref<LoopbackBlockDev> dev =
            LoopbackBlockDev::createOnFat(img.volume, str(withSink ? "stopped" : "alone"), 64 * kMiB, true);
        if (withSink) dev->setErrorSink(stop);
        const u32 written = dev->write(0, sectors, data.data());
        EXPECT_LT(written, sectors);
        if (withSink) {
            // Exactly one report: a false answer ends the write without asking again.
            EXPECT_EQ(stop->codes, std::vector<s32>{0x1000});
        }
        dev = nullptr;
        Ref<FatFile> f = img.volume->openFile(str(withSink ? "stopped" : "alone"), FatVolume::kOpenWrite);
        ASSERT_TRUE(f);
        // The reported count must be backed by the file. The file may be larger, so this is a
        // lower bound and not an equality.
        EXPECT_GE(f->size(), u64(written) * 512);
        f->seek(0, 0, false);
        // Emptying the file returns its clusters. Otherwise the pass without a sink would start on
        // a volume that is already full.
        EXPECT_TRUE(f->truncate());
    }
}

TEST(LoopbackFat, PartFilesThatCannotBeCreatedStopTheTask) {
    testkit::TempDir dir;
    FatImage img = makeFatImage(dir, "fat16", 16, 16);
    ASSERT_TRUE(img.volume);
    Ref<RecordingSink> sink(new RecordingSink([](s32) { return false; }));
    // A file stands where the part's folder would be.
    ASSERT_TRUE(img.volume->openFile(str("afile"), FatVolume::kOpenWrite | FatVolume::kOpenCreate));
    // A device is still handed out for this path; the trouble only shows at the first write, when
    // the sink is in place.
    Ref<LoopbackBlockDev> dev = LoopbackBlockDev::createOnFat(img.volume, str("afile/raw"), kMiB, true);
    dev->setErrorSink(sink);
    const Bytes one = pattern(512);
    EXPECT_EQ(dev->write(0, 1, one.data()), 0u);
    // The code has its top bit set and does not fit a positive s32, so the cast is needed to
    // compare it with the recorded value.
    EXPECT_EQ(sink->codes, std::vector<s32>{static_cast<s32>(0x80001004)});
}
