/*
 * Checks that StorageWrapper passes transfers and buffer attachment through to its block device,
 * drops writes when created without write permission, and refuses a null device. The first two
 * tests compare the wrapper's answers with the state of the device below, so a wrapper that merely
 * returned plausible counts would fail. The last one redirects the global logger to capture the
 * warning.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/Logger.h"
#include "filesystems/Storage.h"
#include "runtime/blockdev/CountingBlockDev.h"
#include "runtime/blockdev/MemoryBlockDev.h"
#include "runtime/io/Stream.h"

namespace {

TEST(StorageWrapperTest, ForwardsTransfersUnchanged) {
    Ref<MemoryBlockDev> mem = MemoryBlockDev::create(100);
    Ref<Storage> s = StorageWrapper::create(mem, true);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->blockSize(), 512u);
    EXPECT_EQ(s->blockCount(), 100u);
    std::vector<u8> data(3 * 512, 0x3C), back(3 * 512, 0);
    EXPECT_EQ(s->write(40, 3, IoBuffer(data.data()), 0), 3u);
    EXPECT_EQ(s->read(40, 3, IoBuffer(back.data()), 0), 3u);
    EXPECT_EQ(back, data);
    // Of the three sectors asked for at 99, a 100-sector device has just the last one, hence 1.
    EXPECT_EQ(s->read(99, 3, IoBuffer(back.data()), 0), 1u) << "the device's own count comes back";
    Ref<PMem> b = PMem::create(4096);
    StorageBufferInfo info = s->attachBuffer(b);
    EXPECT_EQ(info.words[0] | info.words[1] | info.words[2], 0u);
    // Asking mem directly, not the wrapper, proves that attachBuffer was forwarded.
    EXPECT_EQ(mem->readToBuffer(40, 1, 0), 1u) << "the buffer reached the device";
    EXPECT_EQ(b->address()[0], 0x3C);
    EXPECT_FALSE(s->detachBuffer(info)) << "the device's answer: no buffer is set now";
    EXPECT_EQ(mem->readToBuffer(40, 1, 0), 0u);
}

TEST(StorageWrapperTest, ReadOnlyWrapperNeverWrites) {
    Ref<CountingBlockDev> dev = CountingBlockDev::create(MemoryBlockDev::create(100));
    Ref<Storage> s = StorageWrapper::create(dev, false);
    std::vector<u8> data(512, 1);
    EXPECT_EQ(s->write(0, 1, IoBuffer(data.data()), 0), 0u);
    // The 0 from write alone could be a device failure; the counter shows that no request arrived.
    EXPECT_EQ(dev->writes().requests, 0u);
    EXPECT_EQ(s->read(0, 1, IoBuffer(data.data()), 0), 1u);
}

TEST(StorageWrapperTest, NullDeviceIsRefusedWithOneWarning) {
    Ref<CaptureStrm> log = CaptureStrm::create();
    Logger::setOutput(0, log);
    Logger::setLevel(kLogWarning);
    EXPECT_FALSE(StorageWrapper::create(nullptr, true));
    const std::string text = log->text();
    // The logger is global, so it is restored before the assertions: a failing ASSERT_NE leaves
    // the test at once.
    Logger::setOutput(0, Debug::out());
    Logger::setLevel(Logger::kDefaultThreshold);
    const std::string line = "WARNING] StorageWrapper::create got NULL BlockDev\n";
    ASSERT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << "only once";
}

} // namespace
