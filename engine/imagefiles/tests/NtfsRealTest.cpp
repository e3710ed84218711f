// Image folders on an NTFS volume made by mkntfs, through the read/write NTFS driver,
// checked with ntfs-3g's tools.
#include <gtest/gtest.h>

#include "engine/imagefiles/ImageAccessorFactory.h"
#include "engine/imagefiles/ImageNames.h"
#include "engine/imagefiles/LoopbackBlockDev.h"
#include "engine/imagefiles/tests/ImageFilesTestKit.h"

using namespace imagefilestest;

// Writes image folders and loopback parts to a real NTFS volume in a sparse 32 MiB file, then has
// separate NTFS tools judge the result. Each test does its writing inside a block, so that the
// driver's objects are gone before a tool opens the image. What is needed afterwards, such as the
// stream name and the header bytes, is declared outside that block. The parts are then extracted
// in index order and joined, and the sum must equal the source.
TEST(NtfsRealImageFolder, ToolsSeeTheFolderAndTheParts) {
    testkit::TempDir dir;
    const std::string image = dir.file("ntfs");
    ASSERT_TRUE(testkit::makeSparseFile(image, 32ull << 20));
    ASSERT_TRUE(testkit::makeNtfs(image));
    const Bytes data = pattern(40000, 12);
    Ref<String> streamName;
    Bytes header;
    {
        // The factory is given the bare block device here, not an accessor, so the next line
        // checks that it found a file system it can use.
        Ref<FSImageAccessorFactory> f = FSImageAccessorFactory::create(Ref<BlockDev>(FileBlockDev::open(image)));
        ASSERT_TRUE(f->accessor());
        f->setPartSize(4096);
        Ref<ImageFolder> folder = f->create(str("disk1"), false);
        ASSERT_TRUE(folder);
        Ref<ImageStreamWriter> w = folder->createStream(0, true);
        ASSERT_TRUE(w);
        streamName = w->name();
        // Ten writes of 4,000 bytes against a part size of 4,096, so part boundaries fall inside
        // writes and not between them.
        for (size_t done = 0; done < data.size(); done += 4000) ASSERT_EQ(w->write(data.data() + done, 4000), 4000u);
        w->markComplete();
        w = nullptr;
        Ref<MemOutStrm> m = MemOutStrm::create(1 << 16);
        // Taken once the stream is complete and its writer released, so these bytes can be
        // compared with the header stored on the volume.
        ASSERT_TRUE(folder->header()->write(m));
        // The copy stops at the stream's position, as the 64 KiB buffer is larger than what was
        // written to it.
        header.assign(m->data(), m->data() + m->position());
    }
    testkit::CommandResult check = testkit::checkNtfs(image);
    EXPECT_TRUE(check.ok()) << check.describe() << check.out;
    testkit::CommandResult ls = testkit::runTool({"ntfsls", "-a", "-p", "/Vantora Images/disk1.img", image});
    ASSERT_TRUE(ls.ok()) << ls.describe();
    for (const char* name : {"desktop.ini", "vantora.ico", "disk1.img"})
        EXPECT_NE(ls.out.find(name), std::string::npos) << name << "\n" << ls.out;
    // The header file has the same name as the folder it lies in, hence disk1.img twice in the
    // path.
    testkit::CommandResult cat = testkit::runTool({"ntfscat", image, "/Vantora Images/disk1.img/disk1.img"});
    ASSERT_TRUE(cat.ok()) << cat.describe();
    EXPECT_EQ(Bytes(cat.out.begin(), cat.out.end()), header);
    Bytes joined;
    for (u32 k = 0; k < 20; ++k) {
        testkit::CommandResult p = testkit::runTool(
            {"ntfscat", image, "/Vantora Images/disk1.img/" + std::string(sv(imagenames::partName(streamName, k)))});
        // ntfscat fails on the first index without a file, which ends the loop. Stopping too early
        // would still be caught by the comparison of the joined bytes.
        if (!p.ok()) break;
        EXPECT_LT(p.out.size(), 4096u);
        joined.insert(joined.end(), p.out.begin(), p.out.end());
    }
    EXPECT_EQ(joined, data);
    testkit::CommandResult info = testkit::runTool({"ntfsinfo", "-F", "/Vantora Images/disk1.img/desktop.ini", image});
    ASSERT_TRUE(info.ok()) << info.describe();
    // The flags are looked for in the tool's text output, which is printed on failure to show what
    // was there instead.
    EXPECT_NE(info.out.find("HIDDEN"), std::string::npos) << info.out;
    testkit::CommandResult dirInfo = testkit::runTool({"ntfsinfo", "-F", "/Vantora Images/disk1.img", image});
    // The folder was marked read-only, which this driver stores as the system flag.
    EXPECT_NE(dirInfo.out.find("SYSTEM"), std::string::npos) << dirInfo.out;
}

TEST(NtfsRealLoopback, PartsJoinToTheSource) {
    testkit::TempDir dir;
    const std::string image = dir.file("ntfs");
    ASSERT_TRUE(testkit::makeSparseFile(image, 32ull << 20));
    ASSERT_TRUE(testkit::makeNtfs(image));
    // 4,097 sectors, so that one sector is left over after eight parts of 512 sectors.
    const Bytes source = pattern(2 * (1 << 20) + 512, 13);
    const u32 sectors = static_cast<u32>(source.size() / 512);
    {
        // The folder /raw does not exist on the new volume, and the device has to make it.
        Ref<LoopbackBlockDev> dev = LoopbackBlockDev::createForMedium(Ref<BlockDev>(FileBlockDev::open(image)),
                                                                      str("/raw/data"), 256 * 1024, true);
        ASSERT_TRUE(dev);
        // Steps of 300 do not line up with parts: the second write covers sectors 300 to 599 and
        // crosses the boundary at 512. The last one starts at 3900 and has only 197 sectors left.
        for (u32 s = 0; s < sectors; s += 300) {
            const u32 n = std::min(300u, sectors - s);
            ASSERT_EQ(dev->write(s, n, source.data() + u64(s) * 512), n) << s;
        }
        Bytes back(source.size());
        // A single request for everything, which has to cross all eight part boundaries in one
        // call.
        ASSERT_EQ(dev->read(0, sectors, back.data()), sectors);
        EXPECT_TRUE(back == source);
    }
    testkit::CommandResult check = testkit::checkNtfs(image);
    EXPECT_TRUE(check.ok()) << check.describe() << check.out;
    Bytes joined;
    for (u32 k = 0; k <= 8; ++k) {
        testkit::CommandResult p = testkit::runTool({"ntfscat", image, "/raw/" + std::string(sv(imagenames::partName(str("data"), k)))});
        // The number of parts is known here, 0 to 8, so a missing one is a failure and not the end
        // of the list.
        ASSERT_TRUE(p.ok()) << k << p.describe();
        joined.insert(joined.end(), p.out.begin(), p.out.end());
    }
    // Equality also fixes the length of the last part at 512 bytes; padding to the full part size
    // would show up here.
    EXPECT_TRUE(joined == source);
}
