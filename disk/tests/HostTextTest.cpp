// The pieces of the application core that the hosted disk code calls.
#include "disk/DiskBuild.h"

#if !DISK_ENGINE_BUILD

#include <gtest/gtest.h>

#include "app/DriveRegistry.h"
#include "app/TextFmt.h"
#include "runtime/blockdev/MemoryBlockDev.h"
#include "runtime/core/Sys.h"

namespace {

// Each call takes the text before the next separator out of the holder. An empty piece comes back
// as an empty string, not null, so "a,,b" gives three tokens; but nothing after the last separator
// ends the loop, so "a," gives one.
TEST(TextToken, SplitsAtTheSeparatorUntilNothingIsLeft) {
    struct Case {
        const char* text;
        char separator;
        std::vector<std::string> tokens;
    };
    for (const Case& c : {Case{"a,b", ',', {"a", "b"}}, Case{"a,,b", ',', {"a", "", "b"}}, Case{"a,", ',', {"a"}},
                          Case{",a", ',', {"", "a"}}, Case{"abc", ',', {"abc"}}, Case{"", ',', {}}}) {
        const Ref<StringHolder> h = StringHolder::create(str(c.text));
        std::vector<std::string> got;
        while (Ref<String> t = nextToken(h, c.separator)) got.push_back(t->str());
        EXPECT_EQ(got, c.tokens) << c.text;
    }
    EXPECT_EQ(nextToken(nullptr, ','), nullptr);
    EXPECT_EQ(nextToken(StringHolder::create(nullptr), ','), nullptr);
    // An empty text stays in the holder.
    const Ref<StringHolder> empty = StringHolder::create(str(""));
    EXPECT_EQ(nextToken(empty, ','), nullptr);
    EXPECT_TRUE(empty->text && empty->text->empty());
}

TEST(DriveRegistryLookup, FindDiskSkipsHostVolumes) {
    // With word 40 at 1 the disks take their kind and number from the revision lines. The old
    // value is put back at the end for tests that run later.
    const u64 saved = Sys::info(40);
    Sys::setInfo(40, 1);
    DriveRegistry::reset();
    auto hostDisk = [](const char* kind, const char* number) {
        Ref<MemoryBlockDev> dev = MemoryBlockDev::create(100);
        BlockDevIdentity id;
        id.revision = str(std::string("r\n") + kind + "\n\n" + number);
        dev->setIdentity(id);
        return Disk::create(dev, str("W32"));
    };
    const Ref<Disk> volume = hostDisk("logical", "1");
    const Ref<Disk> first = hostDisk("physical", "1");
    const Ref<Disk> second = hostDisk("physical", "1");
    EXPECT_EQ(DriveRegistry::add(volume), 0u);
    EXPECT_EQ(DriveRegistry::add(first), 1u);
    DriveRegistry::add(second);
    // The volume also has number 1 and was added first, but only physical disks are considered. Of
    // the two physical disks with that number, the one added earlier is found.
    EXPECT_EQ(DriveRegistry::findDisk(1), first);
    EXPECT_EQ(DriveRegistry::findDisk(2), nullptr);
    DriveRegistry::reset();
    EXPECT_EQ(DriveRegistry::findDisk(1), nullptr);
    Sys::setInfo(40, saved);
}

}  // namespace

#endif
