/*
 * Checks how names become host files and what can be done with them. Paths are mapped below a root
 * folder and refused when they contain a parent step; File works on that root, EmbFile on a
 * separate flat archive folder. Each test that touches the disk has its own ScopedRuntime, whose
 * root and archive folders it fills directly, and files placed outside them show that a refusal is
 * not just a missing file.
 */
#include <gtest/gtest.h>

#include "runtime/io/CharReader.h"
#include "runtime/io/EmbFile.h"
#include "runtime/io/File.h"
#include "runtime/io/RootPath.h"
#include "IoFixture.h"

namespace {

TEST(RootPath, MapsIntoTheRootAndRefusesEscapes) {
    // An empty host stands for a refused path.
    struct Case { const char* path; const char* host; };
    const Case cases[] = {
        {"/logs/x", "/r/logs/x"},
        {"logs/x", "/r/logs/x"},
        {"//logs///x/", "/r/logs/x"},
        {"/./logs/./x", "/r/logs/x"},
        {"/a..b/..c", "/r/a..b/..c"},  // dots inside a name are just a name
        {"/logs/../x", ""},
        {"..", ""},
        {"/..", ""},
        {"a/../../etc/passwd", ""},
        {"/", ""},
        {"", ""},
        {"/.", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(RootPath::host(c.path, "/r"), c.host) << c.path;
    // The length is given because a plain literal would end at the NUL and pass as the valid name
    // "a".
    EXPECT_EQ(RootPath::host(std::string_view("a\0b", 3), "/r"), "");
    // A root that is itself a slash must not lead to a double slash.
    EXPECT_EQ(RootPath::host("x", "/"), "/x");
}

TEST(File, ReadWriteSizeExistsUnderTheRoot) {
    iotest::ScopedRuntime rt;
    EXPECT_FALSE(File::exists("/data/f.bin"));
    EXPECT_EQ(File::open("/data/f.bin"), nullptr);  // no create: stays missing
    Ref<File> f = File::open("/data/f.bin", File::kRead | File::kWrite | File::kCreate);
    ASSERT_TRUE(f);  // missing folders were made
    EXPECT_EQ(f->hostPath(), rt.root() + "/data/f.bin");
    EXPECT_EQ(f->write("hello world", 11), 11u);
    EXPECT_EQ(f->size(), 11u);
    // Overwrites bytes 6 to 10, so the size stays 11.
    EXPECT_EQ(f->writeAt(6, "WORLD", 5), 5u);
    char buf[16] = {};
    // Reading starts at the current position, which the write above has moved to the end.
    f->seek(0);
    EXPECT_EQ(f->read(buf, sizeof buf), 11u);  // short read at the end
    EXPECT_EQ(std::string(buf, 11), "hello WORLD");
    EXPECT_EQ(f->read(buf, 4), 0u);
    // Works although the sequential position is at the end, because readAt brings its own offset.
    EXPECT_EQ(f->readAt(6, buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "WOR");
    EXPECT_TRUE(f->sync());
    EXPECT_TRUE(File::exists("data/f.bin"));
    EXPECT_EQ(iotest::readFile(rt.root() + "/data/f.bin"), "hello WORLD");

    // Append alone is enough to make the file writable; no write flag is given.
    Ref<File> app = File::open("/data/f.bin", File::kAppend);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->write("!", 1), 1u);
    EXPECT_EQ(iotest::readFile(rt.root() + "/data/f.bin"), "hello WORLD!");
    // The flag empties the file on opening, before any write.
    Ref<File> fresh = File::open("/data/f.bin", File::kWrite | File::kTruncate);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->size(), 0u);
}

TEST(File, RefusesPathsOutsideTheRootAndFolders) {
    iotest::ScopedRuntime rt;
    ASSERT_TRUE(iotest::writeFile(rt.dir() + "/outside.txt", "secret"));
    EXPECT_EQ(File::open("/../outside.txt"), nullptr);
    // The create flag must not help either; the unchanged content below shows the file was not
    // touched.
    EXPECT_EQ(File::open("../outside.txt", File::kWrite | File::kCreate), nullptr);
    EXPECT_FALSE(File::exists("/../outside.txt"));
    EXPECT_EQ(iotest::readFile(rt.dir() + "/outside.txt"), "secret");
    std::filesystem::create_directories(rt.root() + "/dir");
    EXPECT_EQ(File::open("/dir"), nullptr);  // a folder is not a file
    EXPECT_FALSE(File::exists("/dir"));
    // Checked before and after the attempt, so a folder found afterwards could only come from it.
    // Making missing folders must wait until the path has been accepted.
    EXPECT_FALSE(std::filesystem::exists(rt.dir() + "/escaped"));
    EXPECT_EQ(File::open("/x/../../escaped/f", File::kWrite | File::kCreate), nullptr);
    EXPECT_FALSE(std::filesystem::exists(rt.dir() + "/escaped"));
}

TEST(EmbFile, SlashEmbAndPlainNameAreOneFile) {
    iotest::ScopedRuntime rt;
    // The explicit length keeps the NUL and the byte after it.
    ASSERT_TRUE(iotest::writeFile(rt.emb() + "/__bootload.mbr.13.com", std::string("\xFA\x33\xC0\0\x8E", 5)));
    for (const char* name : {"__bootload.mbr.13.com", "/emb/__bootload.mbr.13.com"}) {
        Ref<EmbFile> f = EmbFile::open(name);
        ASSERT_TRUE(f) << name;
        EXPECT_TRUE(EmbFile::exists(name));
        ASSERT_EQ(f->size(), 5u);
        EXPECT_EQ(f->data()[3], 0);
        u8 buf[8] = {};
        EXPECT_EQ(f->read(buf, 2), 2u);
        // Asks for 8 with 3 left. Reading to buf + 2 continues the first read, so the last byte of
        // the file ends up in buf[4].
        EXPECT_EQ(f->read(buf + 2, 8), 3u);
        EXPECT_EQ(f->read(buf, 1), 0u);
        EXPECT_EQ(buf[4], 0x8E);
    }
}

TEST(EmbFile, RefusesNamesOutsideTheArchive) {
    iotest::ScopedRuntime rt;
    ASSERT_TRUE(iotest::writeFile(rt.dir() + "/outside.txt", "x"));
    // This file exists below the root, so refusing its name shows that EmbFile does not fall back
    // to rooted files.
    ASSERT_TRUE(iotest::writeFile(rt.root() + "/rooted.txt", "x"));
    std::filesystem::create_directories(rt.emb() + "/sub");
    ASSERT_TRUE(iotest::writeFile(rt.emb() + "/sub/f", "x"));
    // Besides parent steps and missing files, the list holds an existing file in a subfolder, the
    // subfolder itself and names that are empty after the prefix.
    for (const char* name : {"missing.gif", "../outside.txt", "/emb/../outside.txt", "/rooted.txt", "sub/f", "/emb/sub/f",
                             "sub", "", "/emb/", ".."}) {
        EXPECT_EQ(EmbFile::open(name), nullptr) << name;
        EXPECT_FALSE(EmbFile::exists(name)) << name;
    }
}

TEST(EmbFile, ReadsAsLinesThroughCharReader) {
    iotest::ScopedRuntime rt;
    ASSERT_TRUE(iotest::writeFile(rt.emb() + "/vantora.topics.de.hlp", "Titel\r\nText\r\nEnde"));
    // No separate check of open is needed: CharReader::create gives null for a null stream, so the
    // next line catches a missing file too.
    Ref<CharReader> r = CharReader::create(EmbFile::open("/emb/vantora.topics.de.hlp"));
    ASSERT_TRUE(r);
    EXPECT_EQ(sv(r->readLine()), "Titel");
    EXPECT_EQ(sv(r->readLine()), "Text");
    EXPECT_EQ(sv(r->readLine()), "Ende");
    EXPECT_EQ(r->readLine(), nullptr);
}

}  // namespace
