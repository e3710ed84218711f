// A data write that the volume or its device does not take whole leaves a file whose
// cluster chain matches its size: fsck.fat finds no clusters beyond the size, and the
// bytes the writes reported as taken read back.
#include <gtest/gtest.h>

#include <functional>

#include "FatTestKit.h"
#include "runtime/blockdev/FaultBlockDev.h"

using namespace fattest;

namespace {

constexpr u64 kImageBytes = 8ull << 20;
constexpr u32 kChunk = 0x10000;

struct ShortWriteCase {
    const char* name;
    // Sets the device's fault once the volume is open (none: the volume fills up).
    std::function<void(FaultBlockDev&)> fault;
};

TEST(FatShortWrite, ChainMatchesTheSizeAfterAShortWrite) {
    const ShortWriteCase cases[] = {
        {"volume full", nullptr},
        {"device full", [](FaultBlockDev& d) { d.setFreeSpace(5000); }},
        {"device refuses writes", [](FaultBlockDev& d) { d.setWriteFailFrom(kImageBytes / 512 / 2 + 7); }},
    };
    for (const ShortWriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir tmp;
        const std::string img = tmp.file("vol.img");
        ASSERT_TRUE(makeImage(img, kImageBytes, 16, 2));
        Ref<FaultBlockDev> dev = FaultBlockDev::create(fileDevice(img));
        Ref<FatVolume> vol = FatVolume::openVolume(dev);
        ASSERT_TRUE(vol);
        if (c.fault) c.fault(*dev);
        const Bytes data = pattern(kImageBytes, 7);
        u64 taken = 0;
        {
            Ref<FatFile> f = vol->openFile(str("FILL.BIN"), FatVolume::kOpenWrite | FatVolume::kOpenCreate);
            ASSERT_TRUE(f);
            // After a first write that ends inside a cluster, no write starts on one.
            for (u32 n = kChunk - 1000; taken + n <= kImageBytes; n = kChunk) {
                const u32 w = f->write(data.data() + taken, n);
                taken += w;
                if (w != n) break;
            }
            ASSERT_LT(taken, kImageBytes);
            EXPECT_EQ(f->size(), taken);
            // The device takes writes again before the file is closed (room was made),
            // so the bytes the writes reported as taken reach it.
            dev->clearAll();
        }
        EXPECT_TRUE(vol->flush());
        vol = nullptr;
        testkit::CommandResult r = fsck(img);
        EXPECT_TRUE(r.ok()) << r.describe() << r.out;
        Bytes got;
        ASSERT_TRUE(mcopyOut(img, "/FILL.BIN", &got));
        ASSERT_EQ(got.size(), taken);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
    }
}

}  // namespace
