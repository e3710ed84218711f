// The request server inside one process, on the cases a healthy peer device never
// shows: a drive without IDENTIFY, transfers that fail part-way, buffer transfers
// split into device-sized chunks.
#include <vector>

#include "runtime/ipc/BlockDevServer.h"
#include "runtime/ipc/tests/IpcFixture.h"
#include "runtime/ipc/tests/helpers/FileDisk.h"

namespace {
// Feeds hand-built messages straight into BlockDevServer::handle, with no channel or thread
// between. request() lays out a stream as the u64 fields, then the u32 fields, then the sector
// data, and turns it into an InMsg. The fixture puts a sparse disk image with chosen faults behind
// the server. answer() returns the sector count or status and, if asked, the size of the reply
// stream.
Ref<InMsg> request(BlockDevRequest kind, std::initializer_list<u64> wide, std::initializer_list<u32> narrow,
                   u32 dataSectors = 0) {
    Ref<OutMsg> m = OutMsg::create();
    for (u64 v : wide) m->writeU64(v);
    for (u32 v : narrow) m->writeU32(v);
    std::vector<u8> data(size_t(dataSectors) * 512, 0x77);
    m->write(data.data(), data.size());
    return InMsg::create(static_cast<u32>(kind), std::vector<u8>(m->stream(), m->stream() + m->size()));
}
}  // namespace

class BlockDevServerTest : public IpcTest {
protected:
    Ref<BlockDevServer> serverFor(FileDiskSpec spec) {
        spec.path = file("disk.img");
        // The image holds 400 sectors. A failed setup yields null, so a test has to check the
        // server before using it.
        if (!testkit::makeSparseFile(spec.path, 400 * 512)) return nullptr;
        disk_ = FileDisk::open(spec);
        return disk_ ? BlockDevServer::create(disk_, spec.maxTransfer) : nullptr;
    }
    u32 answer(BlockDevServer& s, const Ref<InMsg>& in, size_t* bytes = nullptr) {
        Ref<OutMsg> out = OutMsg::create();
        const u32 r = s.handle(*in, *out);
        if (bytes) *bytes = out->size();
        return r;
    }
    Ref<FileDisk> disk_;
};

TEST_F(BlockDevServerTest, FailuresEndTransfersWithTheCountDoneBefore) {
    FileDiskSpec spec;
    spec.maxTransfer = 16;
    spec.badSector = 40;
    spec.identify = false;
    Ref<BlockDevServer> s = serverFor(spec);
    ASSERT_TRUE(s);
    // Starts at 1 so that the 0 expected below must come from the reply.
    size_t bytes = 1;
    EXPECT_EQ(answer(*s, request(BlockDevRequest::Read, {~u64(0)}, {1}), &bytes), 0u);  // no IDENTIFY
    EXPECT_EQ(bytes, 0u);
    // Sectors 30-45 are asked for and 40 is bad, so 30-39 arrive and the reply carries just those
    // 5120 bytes.
    EXPECT_EQ(answer(*s, request(BlockDevRequest::Read, {30}, {16}), &bytes), 10u);
    EXPECT_EQ(bytes, 10u * 512);
    // Covers 35-42, so 35-39 are written before the bad sector.
    EXPECT_EQ(answer(*s, request(BlockDevRequest::Write, {35}, {8}, 8)), 5u);

    Ref<PMem> mem = PMem::create(64 * 512);
    ASSERT_TRUE(mem);
    EXPECT_EQ(answer(*s, request(BlockDevRequest::SetBuffer, {}, {mem->handle()})), 1u);
    // Chunks of 16: 0-15, 16-31, then 32-47 fails at 40, and the request ends there.
    EXPECT_EQ(answer(*s, request(BlockDevRequest::ReadToBuffer, {0}, {64, 0})), 40u);
    // Starts just past the bad sector, so all four chunks of 16 succeed.
    EXPECT_EQ(answer(*s, request(BlockDevRequest::WriteFromBuffer, {41}, {64, 0})), 64u);
    EXPECT_EQ(answer(*s, request(BlockDevRequest::ReadToBuffer, {0}, {64})), 0u);  // offset missing
    EXPECT_EQ(answer(*s, request(BlockDevRequest::TransferLimit, {}, {})), 16u);
}
