// Whole host files: bytes come back as written, and a write that cannot happen says so.
#include <gtest/gtest.h>

#include "runtime/testkit/HostFiles.h"
#include "runtime/testkit/TempDir.h"

namespace {

TEST(HostFiles, RoundTripAndFailures) {
    testkit::TempDir dir;
    const std::string text("a\0b\r\n", 5);
    ASSERT_TRUE(testkit::writeFile(dir.file("t"), text));
    EXPECT_EQ(testkit::readFile(dir.file("t")), text);
    const std::vector<u8> bytes{0, 0xFF, 0x80};
    ASSERT_TRUE(testkit::writeFile(dir.file("t"), bytes));
    EXPECT_EQ(testkit::readFileBytes(dir.file("t")), bytes) << "a second write replaces the file";
    EXPECT_FALSE(testkit::writeFile(dir.file("missing/t"), "x"));
    EXPECT_EQ(testkit::readFile(dir.file("missing/t")), "");
}

}  // namespace
