/*
 * Puts a fault device in front of a memory device and checks that each rule cuts requests short at
 * the right sector. The table test looks at the inner device directly before and after a request,
 * so a wrong answer and a wrong transfer both show up. Another test changes rules while eight
 * threads use the device. The last two tests run a request on its own thread while the main thread
 * moves the virtual clock, and return to the real clock before checking the outcome.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "runtime/blockdev/FaultBlockDev.h"
#include "runtime/blockdev/MemoryBlockDev.h"
#include "runtime/core/Clock.h"

namespace {

constexpr u64 kSectors = 64;
// patternOf gives 0x10 to 0x4F for the 64 sectors of the default device, so this value cannot be
// mistaken for sector content.
constexpr u8 kUntouched = 0xEE;

u8 patternOf(u64 lba) { return static_cast<u8>(0x10 + lba); }

// A memory device whose sector n is filled with patternOf(n).
Ref<MemoryBlockDev> patternedDevice(u64 sectors = kSectors) {
    Ref<MemoryBlockDev> d = MemoryBlockDev::create(sectors);
    std::vector<u8> s(512);
    for (u64 i = 0; i < sectors; ++i) {
        std::fill(s.begin(), s.end(), patternOf(i));
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_EQ(d->write(i, 1, s.data()), 1u);
    }
    return d;
}

enum class Op { Read, Write, ReadToBuffer, WriteFromBuffer };

struct Step {
    Op op;
    u64 lba;
    u32 count;
    u32 expect;
};

// The setup runs once and the steps then run in order on the same device, so used budget, used
// space and written sectors carry over from one step to the next.
struct FaultCase {
    const char* name;
    std::function<void(FaultBlockDev&)> setup;
    std::vector<Step> steps;
};

// Runs one step and checks both the answer and that exactly the answered sectors moved.
void runStep(const Ref<MemoryBlockDev>& inner, const Ref<FaultBlockDev>& dev, const Step& s, const Ref<PMem>& buf) {
    // Limits the checks below to sectors that exist; a request for 10 sectors at 60 is compared
    // over 4.
    const u32 clipped = BlockDev::clip(s.lba, s.count, kSectors);
    // One fill serves both directions: for reads it marks the bytes that were not delivered, and
    // for writes it is the payload to look for on the inner device.
    std::vector<u8> data(u64(s.count) * 512, kUntouched);
    std::vector<u8> before(kSectors * 512), after(kSectors * 512);
    // Read from the inner device, so the rules under test cannot affect the snapshot. A failed
    // ASSERT leaves runStep but not the calling test, which goes on with its next step.
    ASSERT_EQ(inner->read(0, kSectors, before.data()), kSectors);
    u32 got = 0;
    switch (s.op) {
        case Op::Read: got = dev->read(s.lba, s.count, data.data()); break;
        case Op::Write: got = dev->write(s.lba, s.count, data.data()); break;
        case Op::ReadToBuffer:
            std::fill(buf->address(), buf->address() + buf->size(), kUntouched);
            got = dev->readToBuffer(s.lba, s.count, 0);
            std::copy(buf->address(), buf->address() + data.size(), data.begin());
            break;
        case Op::WriteFromBuffer:
            std::fill(buf->address(), buf->address() + buf->size(), kUntouched);
            got = dev->writeFromBuffer(s.lba, s.count, 0);
            break;
    }
    EXPECT_EQ(got, s.expect) << "lba " << s.lba << " count " << s.count;
    ASSERT_EQ(inner->read(0, kSectors, after.data()), kSectors);
    const bool isRead = s.op == Op::Read || s.op == Op::ReadToBuffer;
    // Sectors below got must have moved and the rest must not. One byte per sector is enough,
    // since each sector and buffer here is filled with a single value.
    for (u32 i = 0; i < clipped; ++i) {
        const u64 lba = s.lba + i;
        const bool moved = i < got;
        if (isRead) {
            EXPECT_EQ(data[u64(i) * 512], moved ? before[lba * 512] : kUntouched) << "sector " << lba;
        } else {
            EXPECT_EQ(after[lba * 512], moved ? kUntouched : before[lba * 512]) << "sector " << lba;
        }
    }
}

TEST(FaultBlockDev, FailsExactlyTheSectorsItWasToldTo) {
    // A step is {operation, first sector, count, sectors expected}. With 3 free sectors, writing
    // 0-1 uses two and writing them again uses none. Writing 1-4 then rewrites 1, puts 2 in the
    // last free place and stops at 3, so it answers 2. Sector 10 finds no room, while 0-2 can
    // still be rewritten in full. With the combined rules, the limit of 6 cuts the first write and
    // the failure from sector 8 cuts the second, which gets 6 and 7.
    const std::vector<FaultCase> cases = {
        {"read stops before an unreadable sector",
         [](FaultBlockDev& d) { d.addUnreadable(10); },
         {{Op::Read, 8, 4, 2}, {Op::Read, 10, 4, 0}, {Op::Read, 11, 4, 4}, {Op::Read, 9, 1, 1}}},
        {"an unreadable range and separate sectors",
         [](FaultBlockDev& d) { d.addUnreadable(20, 5); d.addUnreadable(5); d.addUnreadable(7); },
         {{Op::Read, 0, 10, 5}, {Op::Read, 6, 1, 1}, {Op::Read, 6, 3, 1}, {Op::Read, 18, 10, 2},
          {Op::Read, 24, 2, 0}, {Op::Read, 25, 4, 4}}},
        {"overlapping ranges merge",
         [](FaultBlockDev& d) { d.addUnreadable(30, 3); d.addUnreadable(32, 3); d.addUnreadable(29); },
         {{Op::Read, 26, 8, 3}, {Op::Read, 35, 2, 2}, {Op::Read, 34, 1, 0}}},
        {"buffer reads obey the same rule",
         [](FaultBlockDev& d) { d.addUnreadable(3); },
         {{Op::ReadToBuffer, 0, 8, 3}, {Op::ReadToBuffer, 4, 8, 8}}},
        {"reads clip at the end before the faults apply",
         [](FaultBlockDev& d) { d.addUnreadable(62); },
         {{Op::Read, 60, 10, 2}, {Op::Read, 63, 4, 1}, {Op::Read, 64, 1, 0}, {Op::Read, 0, 0, 0}}},
        {"clearing makes sectors readable again",
         [](FaultBlockDev& d) { d.addUnreadable(0, 64); d.clearUnreadable(); },
         {{Op::Read, 0, 64, 64}}},
        {"writes fail from a sector",
         [](FaultBlockDev& d) { d.setWriteFailFrom(30); },
         {{Op::Write, 28, 4, 2}, {Op::Write, 30, 1, 0}, {Op::Write, 40, 2, 0}, {Op::Write, 0, 4, 4},
          {Op::WriteFromBuffer, 29, 3, 1}, {Op::Read, 28, 4, 4}}},
        {"writes fail after a number of sectors",
         [](FaultBlockDev& d) { d.setWriteBudget(5); },
         {{Op::Write, 0, 3, 3}, {Op::Write, 10, 3, 2}, {Op::Write, 20, 1, 0}, {Op::WriteFromBuffer, 30, 1, 0}}},
        {"short transfers",
         [](FaultBlockDev& d) { d.setMaxSectorsPerRequest(4); },
         {{Op::Read, 0, 10, 4}, {Op::Write, 0, 10, 4}, {Op::ReadToBuffer, 62, 10, 2}, {Op::Read, 0, 3, 3}}},
        {"a full device takes no writes and still reads",
         [](FaultBlockDev& d) { d.setFreeSpace(0); },
         {{Op::Write, 0, 1, 0}, {Op::WriteFromBuffer, 5, 2, 0}, {Op::Read, 0, 8, 8}}},
        {"a device fills up, rewrites still fit",
         [](FaultBlockDev& d) { d.setFreeSpace(3); },
         {{Op::Write, 0, 2, 2}, {Op::Write, 0, 2, 2}, {Op::Write, 1, 4, 2}, {Op::Write, 10, 1, 0}, {Op::Write, 0, 3, 3}}},
        {"write rules combine, the strictest wins",
         [](FaultBlockDev& d) { d.setWriteFailFrom(8); d.setWriteBudget(100); d.setMaxSectorsPerRequest(6); },
         {{Op::Write, 0, 20, 6}, {Op::Write, 6, 20, 2}}},
        {"clearAll removes every fault",
         [](FaultBlockDev& d) { d.addUnreadable(1); d.setWriteFailFrom(0); d.setFreeSpace(0); d.setMaxSectorsPerRequest(1); d.clearAll(); },
         {{Op::Read, 0, 8, 8}, {Op::Write, 0, 8, 8}}},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh device for each case keeps written sectors and used-up limits from leaking into
        // the next one.
        Ref<MemoryBlockDev> inner = patternedDevice();
        Ref<FaultBlockDev> dev = FaultBlockDev::create(inner);
        Ref<PMem> buf = PMem::create(64 * 512);
        ASSERT_TRUE(dev->setBuffer(buf));
        c.setup(*dev);
        for (const Step& s : c.steps) runStep(inner, dev, s, buf);
    }
}

TEST(FaultBlockDev, WriteBudgetCountsOnlyWhatWasWritten) {
    Ref<MemoryBlockDev> inner = MemoryBlockDev::create(8);
    Ref<FaultBlockDev> dev = FaultBlockDev::create(inner);
    u8 data[4 * 512] = {};
    dev->setWriteBudget(10);
    EXPECT_EQ(dev->write(6, 4, data), 2u);  // clipped at the end: only 2 sectors used
    EXPECT_EQ(dev->writeBudgetLeft(), 8u);
    EXPECT_EQ(dev->writeFromBuffer(0, 2, 0), 0u);  // no buffer: nothing written, nothing used
    EXPECT_EQ(dev->writeBudgetLeft(), 8u);
}

TEST(FaultBlockDev, IdentifyPassesThroughOrFailsOnRequest) {
    Ref<MemoryBlockDev> inner = MemoryBlockDev::create(2048);
    BlockDevIdentity id;
    id.ideDisk = true;
    inner->setIdentity(id);
    Ref<FaultBlockDev> dev = FaultBlockDev::create(inner);
    // Every sector is unreadable and no space is free, yet the identify request succeeds: the
    // sector rules do not apply to it, and it fails only through its own switch.
    dev->addUnreadable(0, 2048);
    dev->setFreeSpace(0);
    u8 block[512];
    EXPECT_EQ(dev->read(BlockDev::kIdentifyLba, 1, block), 1u);
    dev->setIdentifyFails(true);
    EXPECT_EQ(dev->read(BlockDev::kIdentifyLba, 1, block), 0u);
    EXPECT_FALSE(FaultBlockDev::create(nullptr));
}

// Eight threads open one published fault device by name and use it while the main
// thread keeps changing its rules.
TEST(FaultBlockDev, EightThreadsByNameRunClean) {
    constexpr u64 kDevSectors = 1024;
    constexpr u64 kBad = 100;
    constexpr u32 kLimit = 8;
    Ref<MemoryBlockDev> inner = patternedDevice(kDevSectors);
    Ref<FaultBlockDev> fault = FaultBlockDev::create(inner);
    fault->addUnreadable(kBad);
    ASSERT_TRUE(BlockDev::publish("FAULTMT0", fault));

    std::atomic<bool> stop{false};
    std::atomic<int> errors{0};
    auto worker = [&](u32 t) {
        Ref<BlockDev> dev = BlockDev::create("FAULTMT0");
        if (!dev) { ++errors; return; }
        std::vector<u8> buf(32 * 512);
        // Regions are 64 sectors apart and a write ends at most 35 sectors into its own, so
        // threads do not overlap. The reads below end at sector 182 or earlier, which leaves the
        // pattern they check unchanged.
        const u64 own = 200 + u64(t) * 64;  // this thread's own region for writes
        for (u32 it = 0; it < 300; ++it) {
            const u64 lba = (it * 37 + t * 11) % 160;
            const u32 count = 1 + (it % 24);
            // Sectors up to the unreadable one, or the whole count if the request misses it.
            // Reading 24 sectors at 90 should stop after 10.
            const u32 full = static_cast<u32>(lba <= kBad && kBad < lba + count ? kBad - lba : count);
            const u32 got = dev->read(lba, count, buf.data());
            // The limit may be on or off at the moment of the request, so both the full length and
            // the length cut to 8 are right.
            if (got != full && got != std::min(full, kLimit)) ++errors;
            for (u32 i = 0; i < got; ++i)
                if (buf[u64(i) * 512 + 7] != patternOf(lba + i)) ++errors;
            // The thread number is in the high four bits, so data from another thread's write
            // would not match.
            std::fill(buf.begin(), buf.end(), static_cast<u8>(t * 16 + it % 16));
            const u64 w = own + it % 32;
            const u32 wrote = dev->write(w, 4, buf.data());
            // Four sectors stay below the limit of 8 and the budget remains unlimited, so a write
            // must complete whichever rules are in force.
            if (wrote != 4) ++errors;
            std::vector<u8> back(4 * 512);
            if (dev->read(w, 4, back.data()) < 1 || back[0] != buf[0]) ++errors;
        }
    };
    std::vector<std::thread> threads;
    for (u32 t = 0; t < 8; ++t) threads.emplace_back(worker, t);
    std::thread changer([&] {
        for (u32 i = 0; !stop.load(); ++i) {
            // The limit switches between 8 and 0, where 0 means none.
            fault->setMaxSectorsPerRequest(i % 2 ? kLimit : 0);
            fault->setWriteBudget(FaultBlockDev::kNone);
            std::this_thread::yield();
        }
    });
    for (auto& th : threads) th.join();
    // The workers end by themselves, but the changer runs until it sees this flag. Setting it
    // after their join keeps the rules changing for as long as they work.
    stop = true;
    changer.join();
    EXPECT_EQ(errors.load(), 0);
    EXPECT_TRUE(BlockDev::withdraw("FAULTMT0"));
}

// Waits (in real time) until flag is set; false after two seconds.
bool eventually(const std::atomic<bool>& flag) {
    for (int i = 0; i < 2000 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag.load();
}

// While the virtual clock stands still the request must not finish (checked after a
// real pause).
bool stillWaiting(const std::atomic<bool>& flag) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !flag.load();
}

// Moves the virtual clock on one millisecond at a time, giving the device's thread real
// time to notice each step, until flag is set; false after maxSteps. However slow the
// machine, a waiting request sees every millisecond go by.
bool stepUntil(const std::atomic<bool>& flag, int maxSteps = 2000) {
    for (int i = 0; i < maxSteps && !flag.load(); ++i) {
        Clock::advance(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return flag.load();
}

TEST(FaultBlockDev, LatencyRunsOnTheVirtualClock) {
    Clock::useVirtual(1000);
    Ref<FaultBlockDev> dev = FaultBlockDev::create(MemoryBlockDev::create(16));
    dev->setLatencyMs(50);
    std::atomic<bool> started{false}, done{false};
    std::atomic<u64> begin{0}, end{0};
    u8 sector[512];
    std::thread t([&] {
        // Taken before started is set. The main thread moves the clock only after seeing that
        // flag, so begin is the time before the first step.
        begin = Clock::nowMs();
        started = true;
        EXPECT_EQ(dev->read(0, 1, sector), 1u);
        end = Clock::nowMs();
        done = true;
    });
    ASSERT_TRUE(eventually(started));
    EXPECT_TRUE(stillWaiting(done)) << "real time passing does not end the wait";
    const bool finished = stepUntil(done);
    // A request still waiting on a clock that no longer moves would block the join forever.
    if (!finished) Clock::advance(1000000);  // let the thread go before failing
    t.join();
    // Comes before the ASSERT, which returns from the test on failure and would leave the virtual
    // clock on for later tests.
    Clock::useReal();
    ASSERT_TRUE(finished);
    EXPECT_GE(end - begin, 50u);
    // The ten extra milliseconds allow for clock steps taken between the end of the wait and the
    // thread reading the time.
    EXPECT_LE(end - begin, 60u);
}

TEST(FaultBlockDev, BandwidthCapRunsOnTheVirtualClock) {
    Clock::useVirtual(0);
    Ref<FaultBlockDev> dev = FaultBlockDev::create(MemoryBlockDev::create(512));
    dev->setBandwidth(512 * 1024);  // 64 KiB take 125 ms
    std::atomic<bool> started{false}, first{false}, second{false};
    std::atomic<u64> begin{0}, afterRead{0}, afterWrite{0};
    std::vector<u8> buf(128 * 512);
    std::thread t([&] {
        begin = Clock::nowMs();
        started = true;
        EXPECT_EQ(dev->read(0, 128, buf.data()), 128u);
        afterRead = Clock::nowMs();
        first = true;
        // The write is the same size as the read and must take its own 125 ms, so the cap holds in
        // both directions and one request does not pay for the next.
        EXPECT_EQ(dev->write(128, 128, buf.data()), 128u);
        afterWrite = Clock::nowMs();
        second = true;
    });
    ASSERT_TRUE(eventually(started));
    EXPECT_TRUE(stillWaiting(first)) << "real time passing does not end the wait";
    // The second wait starts only if the first succeeded, and each has its own allowance of 2000
    // steps.
    const bool finished = stepUntil(first) && stepUntil(second);
    if (!finished) Clock::advance(1000000);
    t.join();
    Clock::useReal();
    ASSERT_TRUE(finished);
    EXPECT_GE(afterRead - begin, 125u);
    EXPECT_LE(afterRead - begin, 135u);
    EXPECT_GE(afterWrite - afterRead, 125u);
    EXPECT_LE(afterWrite - afterRead, 135u);
}

}  // namespace
