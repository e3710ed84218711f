/*
 * Runs a real CMake configure and build of a small fixture project in a temporary folder, then
 * reads the packed files back through the runtime. Configuring has to come before building, and
 * each step writes a log that is shown when it fails.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/io/EmbFile.h"
#include "runtime/io/IniFile.h"
#include "IoFixture.h"

namespace {

// Runs a shell command, its output into log; true when it exits 0.
bool run(const std::string& command, const std::string& log) {
    // The parentheses make the redirection cover the whole command; without them only the last
    // part of an && chain would go to the log.
    return std::system(("(" + command + ") >" + log + " 2>&1").c_str()) == 0;
}

// QUENDA_SOURCE_DIR must be a string literal macro, since it is joined with its neighbours at
// compile time.
std::string configure(const testkit::TempDir& dir, const std::string& build, const std::string& extra) {
    return "cmake -G Ninja -S " QUENDA_SOURCE_DIR "/runtime/io/tests/embed-fixture -B " + dir.file(build) +
           " -DQUENDA_SOURCE_DIR=" QUENDA_SOURCE_DIR " " + extra;
}

TEST(EmbedBuild, PacksSourceAndGeneratedFilesBesideThePrograms) {
    ASSERT_TRUE(run("cmake --version && ninja --version", "/dev/null")) << "cmake and ninja (ninja-build) are needed";
    testkit::TempDir dir;
    ASSERT_TRUE(run(configure(dir, "b", ""), dir.file("configure.log"))) << iotest::readFile(dir.file("configure.log"));
    ASSERT_TRUE(run("cmake --build " + dir.file("b"), dir.file("build.log"))) << iotest::readFile(dir.file("build.log"));
    const std::string emb = dir.file("b") + "/bin/emb";
    // The mixed line endings show that files are packed byte for byte.
    EXPECT_EQ(iotest::readFile(emb + "/plain.txt"), "plain\r\nsecond\n");
    EXPECT_EQ(iotest::readFile(emb + "/image.gif"), "GIF89a");  // folders are not kept

    // The packed archive is what EmbFile reads.
    iotest::ScopedRuntime rt("", emb);
    Ref<EmbFile> gif = EmbFile::open("/emb/image.gif");
    ASSERT_TRUE(gif);
    EXPECT_EQ(gif->size(), 6u);
    Ref<IniFile> texts = IniFile::create("generated.i18n.txt");
    ASSERT_TRUE(texts);
    // The quotes belong to the value, as IniFile returns it raw.
    EXPECT_EQ(sv(texts->value(0, "de")), "\".\"");
}

TEST(EmbedBuild, RefusesTwoFilesOfOneName) {
    ASSERT_TRUE(run("cmake --version", "/dev/null")) << "cmake is needed";
    testkit::TempDir dir;
    // The clash must already stop the configure step, so nothing is built here.
    EXPECT_FALSE(run(configure(dir, "b", "-DDUPLICATE=ON"), dir.file("configure.log")));
    EXPECT_NE(iotest::readFile(dir.file("configure.log")).find("two embedded files are named plain.txt"), std::string::npos)
        << iotest::readFile(dir.file("configure.log"));
}

}  // namespace
