// The medium an image file set describes: geometry from the boot sector that starts the
// last volume stream.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/imagefiles/FatImageAccessor.h"
#include "engine/imagefiles/ImageAccessorFactory.h"
#include "engine/imagefiles/tests/ImageFilesTestKit.h"
#include "engine/imaging/BlockStreamLayout.h"
#include "runtime/core/Mem.h"

using namespace imagefilestest;

namespace {

// A block stream holding one block, block 0.
Bytes oneBlockStream(const Bytes& block) {
    // The buffer starts zeroed, so whatever part of kSyncBytes the record does not cover stays
    // zero.
    Bytes s(blockstream::kSyncBytes);
    blockstream::SyncRecord r;
    blockstream::makeSync(r, 0);
    std::memcpy(s.data(), &r, sizeof r);
    u8 count[4];
    // The count of blocks that follow goes in as four little-endian bytes, 01 00 00 00 here.
    putLe32(count, 1);
    s.insert(s.end(), count, count + 4);
    s.insert(s.end(), block.begin(), block.end());
    // The record is reused for the end mark, which is appended at its own size and not filled up
    // to kSyncBytes.
    blockstream::makeSync(r, blockstream::kEndBlock);
    const u8* end = reinterpret_cast<const u8*>(&r);
    s.insert(s.end(), end, end + sizeof r);
    return s;
}

Bytes firstSector(const std::string& image) {
    // A missing or short file leaves the rest of the 512 bytes zero and reports nothing, which is
    // why the callers assert that the image was made first.
    Bytes b(512);
    std::ifstream(image, std::ios::binary).read(reinterpret_cast<char*>(b.data()), 512);
    return b;
}

}  // namespace

// Each case stores a single block as the only stream of a new image and then asks the image for
// its geometry. The FAT16 target is used twice: it holds all the images, and its own boot sector
// is the input of the "fat16" case.
TEST(DescribeImage, GeometryComesFromTheLastVolumeStreamsBootSector) {
    testkit::TempDir dir;
    const std::string ntfs = dir.file("ntfs"), fat12 = dir.file("fat12"), fat16 = dir.file("fat16");
    ASSERT_TRUE(testkit::makeSparseFile(ntfs, 8 << 20) && testkit::makeNtfs(ntfs));
    ASSERT_TRUE(testkit::makeSparseFile(fat12, 1 << 20));
    testkit::FatOptions o12;
    o12.fatBits = 12;
    ASSERT_TRUE(testkit::makeFat(fat12, o12));
    FatImage target = makeFatImage(dir, "target", 16, 16);
    ASSERT_TRUE(target.volume);
    Ref<FSImageAccessorFactory> f = FSImageAccessorFactory::create(Ref<BlockDev>(target.device));
    const struct {
        const char* name;
        Bytes boot;
        bool volume;
        bool valid;
    } cases[] = {
        {"ntfs", firstSector(ntfs), true, true},
        {"fat16", firstSector(target.path), true, true},
        {"fat12", firstSector(fat12), true, false},
        {"area", firstSector(ntfs), false, false},  // not a volume stream
        {"zeros", Bytes(512, 0), true, false},
    };
    for (const auto& c : cases) {
        {
            // The inner scope ends before the image is opened, releasing first the writer, which
            // finishes the stream, and then the folder.
            Ref<ImageFolder> folder = f->create(str(c.name), false);
            Ref<ImageStreamWriter> w = folder->createStream(2048, c.volume);
            const Bytes s = oneBlockStream(c.boot);
            ASSERT_EQ(w->write(s.data(), static_cast<u32>(s.size())), s.size());
            w->setBlockCount(1);
            w->setHighestBlock(0);
            w->markComplete();
        }
        Ref<ImageFileSet> set = f->open(str(c.name));
        ASSERT_TRUE(set) << c.name;
        Ref<ImageMedium> m = set->describe();
        // Even a case without valid geometry must give a medium; only the result of getGeometry
        // tells the cases apart.
        ASSERT_TRUE(m) << c.name;
        u64 a = 0, b = 0, d = 0;
        EXPECT_EQ(m->getGeometry(&a, &b, &d), c.valid) << c.name;
        if (c.valid) {
            EXPECT_EQ(a, m->sectors(1)) << c.name;
            // Just the first value carries a size; the other two come back with all bits set.
            EXPECT_EQ(b, ~u64(0));
            EXPECT_EQ(d, ~u64(0));
        }
    }
}

// The header is written by hand and names a stream whose file is never created. The header itself
// is sound, so the set opens and describes a medium, while the geometry and the stream stay out of
// reach.
TEST(DescribeImage, AVolumeStreamThatCannotBeOpenedLeavesTheGeometryInvalid) {
    testkit::TempDir dir;
    FatImage target = makeFatImage(dir, "target", 16, 16);
    ASSERT_TRUE(target.volume);
    Ref<FatImageAccessor> acc = FatImageAccessor::create(target.volume);
    Ref<ImageHeader> h = ImageHeader::create(str("lost"), str("Vantora"), String::create());
    Ref<StreamDescriptor> d = StreamDescriptor::create(str("DEADBEEF"));
    // Type 1 is what a stream created as a volume gets, so this one counts as a source for the
    // geometry.
    d->setStreamType(1);
    d->setLength(100);
    h->addStream(d);
    Ref<OutFilterBase> out = acc->create(str("Vantora Images/lost.img/lost.img"), 4096, 0);
    ASSERT_TRUE(h->write(out));
    // The output is ended before the set opens, so that the whole header is there to be read.
    out->eof();
    Ref<ImageFileSet> set = FSImageAccessorFactory::create(Ref<FSImageAccessor>(acc))->open(str("lost"));
    ASSERT_TRUE(set);
    Ref<ImageMedium> m = set->describe();
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->getGeometry(nullptr, nullptr, nullptr));
    EXPECT_FALSE(set->openStream(0));
}
