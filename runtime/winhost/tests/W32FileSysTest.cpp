// The host file-system stand-in: drives, path checks, handles, flags and free space.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "runtime/io/RuntimeConfig.h"
#include "runtime/testkit/TempDir.h"
#include "runtime/winhost/W32FileSys.h"

namespace {

// The two drive folders and the outside folder are siblings, so a path such as c/../outside/secret
// really exists on the host. A refusal in the tests therefore comes from the path check and not
// from a missing file.
struct Drives {
    testkit::TempDir dir;
    // These initialisers call dir, so dir must stay declared above them: members are built in
    // declaration order.
    std::string c = dir.file("c"), d = dir.file("d"), outside = dir.file("outside");
    Ref<W32FileSys> fs;
    Drives() {
        ::mkdir(c.c_str(), 0777);
        ::mkdir(d.c_str(), 0777);
        ::mkdir(outside.c_str(), 0777);
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before the next step looks at it.
        std::ofstream(outside + "/secret") << "secret";
        std::ofstream(c + "/file.txt") << "hello";
        ::mkdir((c + "/sub").c_str(), 0777);
        // One letter is given in lower case and one in upper case; the tests reach both drives
        // with upper-case paths, so the case given here must not matter.
        fs = W32FileSys::create({{'c', c}, {'D', d}});
    }
};

}  // namespace

TEST(W32FileSys, PathsStayInsideTheirDrive) {
    Drives t;
    // The link's target exists, so the two link rows below would open if links were followed.
    ASSERT_EQ(::symlink(t.outside.c_str(), (t.c + "/link").c_str()), 0);
    // Each row is opened without write access. Doubled and trailing backslashes are accepted, but
    // a dot part or a forward slash is refused even where the path would end inside the drive, as
    // C:\.\file.txt and C:\sub/../file.txt do: such paths are rejected, not resolved. A kind that
    // does not match what is on the host is refused too.
    const struct {
        const char* path;
        u32 kind;
        bool opens;
    } cases[] = {
        {"C:\\file.txt", W32FileSys::kFile, true},
        {"c:\\file.txt", W32FileSys::kFile, true},
        {"C:\\\\sub\\\\", W32FileSys::kDirectory, true},
        {"C:", W32FileSys::kDirectory, true},
        {"C:\\file.txt", W32FileSys::kDirectory, false},
        {"C:\\sub", W32FileSys::kFile, false},
        {"C:\\..\\outside\\secret", W32FileSys::kFile, false},
        {"C:\\sub\\..\\..\\outside\\secret", W32FileSys::kFile, false},
        {"C:\\.\\file.txt", W32FileSys::kFile, false},
        {"C:\\link\\secret", W32FileSys::kFile, false},
        {"C:\\link", W32FileSys::kDirectory, false},
        {"C:/../outside/secret", W32FileSys::kFile, false},
        {"C:\\sub/../file.txt", W32FileSys::kFile, false},
        {"E:\\file.txt", W32FileSys::kFile, false},
        {"file.txt", W32FileSys::kFile, false},
        {"C:\\.w32flags", W32FileSys::kFile, false},
    };
    for (const auto& c : cases) {
        const u32 h = t.fs->open(c.path, c.kind, false);
        EXPECT_EQ(h != 0, c.opens) << c.path;
        // Refused rows pass 0 here, so close has to accept the number that stands for no handle.
        t.fs->close(h);
    }
    const u32 root = t.fs->open("C:\\sub", W32FileSys::kDirectory, true);
    // The handle is a folder opened for writing, so what is left to refuse is the name: each has
    // to be one plain part, and the name of the flags file is reserved in subfolders as well as in
    // the root.
    for (const char* bad : {"..", ".", "a/b", "a\\b", "", ".w32flags"}) EXPECT_FALSE(t.fs->create(root, bad, W32FileSys::kFile)) << bad;
    t.fs->close(root);
}

TEST(W32FileSys, FilesAreReadWrittenAndSizedByHandle) {
    Drives t;
    const u32 dir = t.fs->open("D:", W32FileSys::kDirectory, true);
    ASSERT_NE(dir, 0u);
    EXPECT_TRUE(t.fs->create(dir, "Images", W32FileSys::kDirectory));
    // Creating a name that exists fails; it does not answer success for the folder already there.
    // The same holds for files below.
    EXPECT_FALSE(t.fs->create(dir, "Images", W32FileSys::kDirectory));
    t.fs->close(dir);
    const u32 sub = t.fs->open("D:\\Images", W32FileSys::kDirectory, true);
    EXPECT_TRUE(t.fs->create(sub, "part", W32FileSys::kFile));
    EXPECT_FALSE(t.fs->create(sub, "part", W32FileSys::kFile));
    t.fs->close(sub);
    const u32 h = t.fs->open("D:\\Images\\part", W32FileSys::kFile, true);
    ASSERT_NE(h, 0u);
    // The file is still empty, so writing 3 bytes at offset 10 makes it 10 + 3 = 13 bytes long and
    // leaves a gap in bytes 0 to 9.
    EXPECT_EQ(t.fs->write(h, 10, "abc", 3), 3u);
    EXPECT_EQ(t.fs->size(h), 13u);
    char buf[16] = {};
    // From offset 9 only 13 - 9 = 4 of the 16 bytes asked for exist: the last byte of the gap,
    // which reads as zero, and then the three written.
    EXPECT_EQ(t.fs->read(h, 9, buf, 16), 4u);
    // The length is passed because the expected text starts with a zero byte; without it the
    // string would be empty.
    EXPECT_EQ(std::string(buf, 4), std::string("\0abc", 4));
    EXPECT_TRUE(t.fs->setSize(h, 4096));
    EXPECT_EQ(t.fs->size(h), 4096u);
    t.fs->close(h);
    // A handle opened without write access reports zero bytes written and refuses a new size,
    // although the file itself is writable.
    const u32 ro = t.fs->open("D:\\Images\\part", W32FileSys::kFile, false);
    EXPECT_EQ(t.fs->write(ro, 0, "x", 1), 0u);
    EXPECT_FALSE(t.fs->setSize(ro, 0));
    t.fs->close(ro);
    EXPECT_EQ(t.fs->read(ro, 0, buf, 1), 0u);  // closed
    u64 free = 0;
    // Drives are numbered from A = 0, so 3 is D and 4 is E, which this fixture does not have.
    EXPECT_TRUE(t.fs->freeBytes(3, &free));
    EXPECT_GT(free, 0u);
    EXPECT_FALSE(t.fs->freeBytes(4, &free));
    EXPECT_TRUE(t.fs->commitDrive(3)) << "the files written are committed";
    EXPECT_FALSE(t.fs->commitDrive(4));
}

TEST(W32FileSys, FlagsAreKeptBesideTheFiles) {
    Drives t;
    const u32 f = t.fs->open("C:\\file.txt", W32FileSys::kFile, false);
    const u32 d = t.fs->open("C:\\sub", W32FileSys::kDirectory, false);
    // The first flag is read-only. The file and the folder get opposite pairs, so swapped flags or
    // one entry shared by both would show. Both handles were opened without write access, which
    // setting flags does not need.
    EXPECT_TRUE(t.fs->setFlags(f, false, true));
    EXPECT_TRUE(t.fs->setFlags(d, true, false));
    // Both start as the opposite of what is expected, so a getFlags that answers true without
    // filling them fails the test. The values left here are again the opposite of what the second
    // query expects.
    bool r = true, h = false;
    EXPECT_TRUE(t.fs->getFlags(f, &r, &h));
    EXPECT_FALSE(r);
    EXPECT_TRUE(h);
    t.fs->close(f);
    t.fs->close(d);
    // Another object over the same drive sees them: they live on the host.
    Ref<W32FileSys> again = W32FileSys::create({{'C', t.c}});
    const u32 d2 = again->open("C:\\sub", W32FileSys::kDirectory, false);
    EXPECT_TRUE(again->getFlags(d2, &r, &h));
    EXPECT_TRUE(r);
    EXPECT_FALSE(h);
    // A read-only file does not open for writing.
    const u32 f2 = again->open("C:\\file.txt", W32FileSys::kFile, false);
    EXPECT_TRUE(again->setFlags(f2, true, false));
    // The file opened for writing in other tests, so the flag alone causes this refusal; clearing
    // it through the handle that is still open makes the same call succeed.
    EXPECT_EQ(again->open("C:\\file.txt", W32FileSys::kFile, true), 0u);
    EXPECT_TRUE(again->setFlags(f2, false, false));
    EXPECT_NE(again->open("C:\\file.txt", W32FileSys::kFile, true), 0u);
    const u32 root = again->open("C:", W32FileSys::kDirectory, false);
    // The root of a drive takes no flags of its own, unlike the folder inside it.
    EXPECT_FALSE(again->setFlags(root, true, false));
}

TEST(W32FileSys, FolderListingShowsFilesAndFoldersButNoLinksOrFlags) {
    Drives t;
    ASSERT_EQ(::symlink(t.outside.c_str(), (t.c + "/link").c_str()), 0);
    ASSERT_EQ(::symlink((t.outside + "/secret").c_str(), (t.c + "/filelink").c_str()), 0);
    std::ofstream(t.c + "/sub/inner") << "x";
    const u32 f = t.fs->open("C:\\file.txt", W32FileSys::kFile, true);
    ASSERT_TRUE(t.fs->setFlags(f, true, true));  // writes the root's flags file
    t.fs->close(f);
    // Without this check the listing could pass merely because no flags file had been written.
    ASSERT_EQ(::access((t.c + "/" + W32FileSys::kFlagsFile).c_str(), F_OK), 0);

    const u32 root = t.fs->open("C:", W32FileSys::kDirectory, false);
    ASSERT_NE(root, 0u);
    std::vector<W32FileSys::FolderEntry> got;
    ASSERT_TRUE(t.fs->list(root, &got));
    t.fs->close(root);
    // The host folder now holds five entries: file.txt, sub, two links and the flags file. Only
    // the first two are listed, and file.txt is listed although both its flags are set.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, "file.txt");
    EXPECT_FALSE(got[0].folder);
    EXPECT_EQ(got[1].name, "sub");
    EXPECT_TRUE(got[1].folder);

    const u32 sub = t.fs->open("C:\\sub", W32FileSys::kDirectory, false);
    ASSERT_TRUE(t.fs->list(sub, &got));
    t.fs->close(sub);
    // The vector still held the two root entries before this call, so a size of 1 shows that list
    // replaces the contents and does not append.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "inner");

    // Only an open folder lists.
    const u32 file = t.fs->open("C:\\file.txt", W32FileSys::kFile, false);
    EXPECT_FALSE(t.fs->list(file, &got));
    t.fs->close(file);
    EXPECT_FALSE(t.fs->list(0, &got));
    EXPECT_FALSE(t.fs->list(9999, &got));
}

TEST(W32FileSys, DrivesOfTheRuntimeConfigurationAreFoldersUnderTheRoot) {
    testkit::TempDir dir;
    ::mkdir((dir.path() + "/drives").c_str(), 0777);
    ::mkdir((dir.path() + "/drives/C").c_str(), 0777);
    ::mkdir((dir.path() + "/drives/Q").c_str(), 0777);
    std::ofstream(dir.path() + "/drives/D") << "a file, not a drive";
    // The installed configuration is shared by the whole process. It is put back before the first
    // check, which also means fs has to answer from what it read in fromConfig.
    Ref<RuntimeConfig> before = RuntimeConfig::current();
    RuntimeConfig::install(RuntimeConfig::fromText("[runtime]\nroot = " + dir.path() + "\n", dir.path(),
                                                   [](const char*) -> const char* { return nullptr; }));
    Ref<W32FileSys> fs = W32FileSys::fromConfig();
    RuntimeConfig::install(before);
    // With A = 0, C is 2 and Q is 16. D (3) is a plain file and A (0) has no entry, so neither is
    // a drive.
    EXPECT_TRUE(fs->hasDrive(2));
    EXPECT_TRUE(fs->hasDrive(16));
    EXPECT_FALSE(fs->hasDrive(3));
    EXPECT_FALSE(fs->hasDrive(0));
    const u32 h = fs->open("q:", W32FileSys::kDirectory, false);
    EXPECT_NE(h, 0u);
    fs->close(h);
}
