// Image folders through the NTFS driver's handle layer, against an in-memory stand-in
// of that layer.
#include <gtest/gtest.h>

#include "engine/imagefiles/ImageAccessorFactory.h"
#include "engine/imagefiles/ImageNames.h"
#include "engine/imagefiles/NtfsImageAccessor.h"
#include "engine/imagefiles/tests/ImageFilesTestKit.h"

using namespace imagefilestest;

namespace {

// Stores image streams through the NTFS accessor and checks both the nodes left in the in-memory
// volume and the data read back. One test goes through the factory, which makes the folder, its
// decoration files and the split stream; the others call the accessor directly. Writers have to be
// finished, by markComplete or eof, before sizes, free space and open handles are checked. The
// volume's capacity can be changed during a test, which is how a full disk and its recovery are
// played.
Bytes readAll(const Ref<InFilterBase>& in) {
    Bytes got;
    u8 buf[4000];
    // A null stream skips the loop and gives an empty result, so a stream that failed to open
    // shows up as a mismatch and not as a crash.
    for (u32 r; in && (r = in->read(buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + r);
    return got;
}

}  // namespace

TEST(NtfsImageFolder, LayoutAttributesAndReadBack) {
    Ref<FakeNtfs> ntfs(new FakeNtfs);
    Ref<FSImageAccessorFactory> f = FSImageAccessorFactory::create(Ref<FSImageAccessor>(NtfsImageAccessor::create(ntfs)));
    f->setPartSize(4096);
    const Bytes data = pattern(30000, 8);
    // Kept outside the block because the writer that knows the name is gone when the parts are
    // looked up.
    Ref<String> streamName;
    {
        Ref<ImageFolder> folder = f->create(str("disk1"), false);
        ASSERT_TRUE(folder);
        Ref<ImageStreamWriter> w = folder->createStream(0, true);
        ASSERT_TRUE(w);
        streamName = w->name();
        // Ten writes of 3,000 bytes. The second covers bytes 3000 to 5999 and so cannot fit in the
        // first part, which makes the writer split one call over two files.
        for (size_t done = 0; done < data.size(); done += 3000) ASSERT_EQ(w->write(data.data() + done, 3000), 3000u);
        w->markComplete();
    }
    const std::string dir = "/Vantora Images/disk1.img";
    ASSERT_TRUE(ntfs->nodes.count(dir));
    EXPECT_TRUE(ntfs->nodes[dir].directory);
    EXPECT_TRUE(ntfs->nodes[dir].system);  // "readonly" is the driver's "system"
    EXPECT_FALSE(ntfs->nodes[dir].hidden);
    for (const char* deco : {"/desktop.ini", "/vantora.ico"}) {
        EXPECT_TRUE(ntfs->nodes[dir + deco].hidden) << deco;
        EXPECT_FALSE(ntfs->nodes[dir + deco].data.empty()) << deco;
    }
    // Parts hold what was written, not what was allocated ahead.
    Bytes joined;
    for (u32 k = 0; k < 20; ++k) {
        const std::string part = dir + "/" + std::string(sv(imagenames::partName(streamName, k)));
        // Looked up with count first, since indexing the map would create the missing part and the
        // loop would not stop there.
        if (!ntfs->nodes.count(part)) break;
        // With fewer than 4,096 bytes to a part, 30,000 bytes need at least 8 parts; the bound of
        // 20 leaves room for that.
        EXPECT_LT(ntfs->nodes[part].data.size(), 4096u);
        joined.insert(joined.end(), ntfs->nodes[part].data.begin(), ntfs->nodes[part].data.end());
    }
    EXPECT_EQ(joined, data);
    EXPECT_GT(ntfs->flushes, 0u);
    // The factory is still alive here, so it must not keep handles open between operations.
    EXPECT_TRUE(ntfs->allClosed());

    Ref<ImageFileSet> set = f->open(str("disk1"));
    ASSERT_TRUE(set);
    EXPECT_EQ(readAll(set->openStream(0)), data);
    EXPECT_FALSE(f->open(str("other")));
}

TEST(NtfsImageFolder, AccessorQueries) {
    Ref<FakeNtfs> ntfs(new FakeNtfs);
    ntfs->capacity = 1 << 20;
    Ref<NtfsImageAccessor> acc = NtfsImageAccessor::create(ntfs);
    // The part size is far above the data, so everything lands in one file. The folders a and a/b
    // do not exist yet and are made by this call.
    Ref<OutFilterBase> out = acc->create(str("a/b/file"), 0x7FFFFFFF, 0);
    ASSERT_TRUE(out);
    const Bytes data = pattern(5000);
    ASSERT_EQ(out->write(data.data(), 5000), 5000u);
    out->eof();
    // (1048576 - 5000) / 512 is 2038 after rounding down. The exact figure holds only if the file
    // takes up no more than the bytes written.
    EXPECT_EQ(acc->freeSectors(), ((1u << 20) - 5000) / 512);
    EXPECT_TRUE(acc->exists(str("a/b/file")));
    EXPECT_TRUE(acc->exists(str("a/b")));
    EXPECT_FALSE(acc->exists(str("a/c")));
    EXPECT_EQ(sv(acc->joinPath(str("a/"), str("/b"))), "a/b");
    EXPECT_TRUE(acc->setAttribute(str("a/b/file"), str("readonly"), str("true")));
    EXPECT_TRUE(ntfs->nodes["/a/b/file"].system);
    EXPECT_TRUE(acc->setAttribute(str("a/b/file"), str("readonly"), str("false")));
    EXPECT_FALSE(ntfs->nodes["/a/b/file"].system);
    EXPECT_FALSE(acc->setAttribute(str("a/b/file"), str("archive"), str("true")));
    EXPECT_FALSE(acc->setAttribute(str("missing"), str("hidden"), str("true")));
    // out has not been released yet, so it is eof that closed its handle.
    EXPECT_TRUE(ntfs->allClosed());
}

TEST(NtfsImageFolder, AFullVolumeTakesTheRestOnceThereIsRoom) {
    Ref<FakeNtfs> ntfs(new FakeNtfs);
    ntfs->capacity = 3000;
    Ref<NtfsImageAccessor> acc = NtfsImageAccessor::create(ntfs);
    Ref<OutFilterBase> out = acc->create(str("f"), 0x7FFFFFFF, 0);
    const Bytes data = pattern(5000);
    // A short count says how much was taken, and the caller continues from that offset. The next
    // call returns 0 without putting the stream in a failed state.
    EXPECT_EQ(out->write(data.data(), 5000), 3000u);
    EXPECT_EQ(out->write(data.data() + 3000, 2000), 0u);  // still full
    EXPECT_FALSE(refCast<SplitOutStrm>(out)->failed());
    ntfs->capacity = 1 << 20;
    // The same stream goes on where it stopped, so the file ends up whole, with no gap or repeated
    // bytes at offset 3000.
    EXPECT_EQ(out->write(data.data() + 3000, 2000), 2000u);
    out->eof();
    out = nullptr;
    EXPECT_TRUE(ntfs->nodes["/f"].data == data);
}
