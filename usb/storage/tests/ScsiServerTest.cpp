// The SCSI layer and the request server of a unit: chunking, 10- and 16-byte commands,
// sector sizes, the synthetic identify block, shared-buffer transfers, bring-up with
// NOT READY, identity and options.
#include "usb/storage/BulkOnlyService.h"
#include "usb/storage/tests/StorageFixture.h"

namespace {
// Keeps the order of the commands, so a comparison checks the sequence of chunks as well as their
// sizes.
std::vector<u32> counts(const std::vector<SeenCommand>& cs) {
    std::vector<u32> out;
    for (const auto& c : cs) out.push_back(c.count);
    return out;
}
}  // namespace

// 64 KB hold 128 sectors of 512 bytes, so 300 sectors go out as 128 + 128 + 44 and the last chunk
// starts at LBA 256. The model's pattern depends on the LBA, so chunks joined in the wrong order
// would show.
TEST_F(StorageTest, ReadSplitsIntoChunksOfSixtyFourKilobytes) {
    ASSERT_EQ(attach(), 0u);
    Ref<InMsg> r = call(0, BlockDevRequest::Read, {0}, {300});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code(), 300u);
    std::vector<u8> data(r->size());
    ASSERT_TRUE(r->read(data.data(), data.size()));
    EXPECT_EQ(data, expected(0, 0, 300));
    const auto reads = hub_->commands(scsi::kRead10);
    EXPECT_EQ(counts(reads), (std::vector<u32>{128, 128, 44}));
    EXPECT_EQ(reads[2].lba, 256u);
    EXPECT_EQ(reads[2].dataLength, 44u * 512);
    // Tags count up: each wrapper is told apart from the one before.
    EXPECT_LT(reads[0].tag, reads[1].tag);
    EXPECT_LT(reads[1].tag, reads[2].tag);
}

TEST_F(StorageTest, ClampsAtTheEndAndAnswersNothingPastIt) {
    ASSERT_EQ(attach(), 0u);
    struct Case {
        // With 4096 sectors, a read of 10 at 4090 is cut to 6, and 4096 is the first LBA past the
        // end. In the last case LBA plus count wraps round to 0 in 64 bits, so an end check on the
        // bare sum would let it through. It stays one below the highest LBA, which asks for the
        // identify block.
        u64 lba;
        u32 count, result;
    } cases[] = {{4090, 10, 6}, {4096, 1, 0}, {0, 0, 0}, {~u64(0) - 1, 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lba);
        Ref<InMsg> r = call(0, BlockDevRequest::Read, {c.lba}, {c.count});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->code(), c.result);
        EXPECT_EQ(r->size(), size_t(c.result) * 512);
    }
}

TEST_F(StorageTest, FourKilobyteSectorsMoveSixteenPerCommand) {
    // The chunk is limited in bytes, not sectors: 65536 / 4096 = 16, so 40 sectors make 16 + 16 +
    // 8.
    hub_->luns[0].sectorSize = 4096;
    hub_->luns[0].sectors = 1000;
    ASSERT_EQ(attach(), 0u);
    Ref<RemoteBlockDev> d = open();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->sectorSize(), 4096u);
    Ref<InMsg> size = call(0, BlockDevRequest::SectorSize);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->code(), 4096u);
    const std::vector<u8> data = fill(40 * 4096, 3);
    Ref<InMsg> w = call(0, BlockDevRequest::Write, {100}, {40}, data);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->code(), 40u);
    const auto writes = hub_->commands(scsi::kWrite10);
    EXPECT_EQ(counts(writes), (std::vector<u32>{16, 16, 8}));
    EXPECT_EQ(writes[0].dataLength, 16u * 4096);
    // Sectors never written would read as the pattern, so getting the data back shows that all
    // three writes landed at their own LBAs.
    Ref<InMsg> r = call(0, BlockDevRequest::Read, {100}, {40});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code(), 40u);
    std::vector<u8> back(r->size());
    ASSERT_TRUE(r->read(back.data(), back.size()));
    EXPECT_EQ(back, data);
}

TEST_F(StorageTest, UnitPastTwoToTheThirtyTwoUsesSixteenByteCommands) {
    const u64 sectors = (u64(1) << 33) + 5;
    hub_->luns[0].sectors = sectors;
    ASSERT_EQ(attach(), 0u);
    // READ CAPACITY(10) can only answer 0xFFFFFFFF for this size, and that makes the driver ask
    // once more in the 16-byte form.
    EXPECT_EQ(hub_->commands(scsi::kServiceAction16).size(), 1u);
    Ref<InMsg> n = call(0, BlockDevRequest::SectorCount);
    ASSERT_TRUE(n);
    u64 count = 0;
    ASSERT_TRUE(n->readU64(count));
    EXPECT_EQ(count, sectors);
    struct Case {
        // The end of the range decides, not its start. 0xFFFFFFFE + 4 passes 2^32. 0xFFFFFFFC + 4
        // reaches it exactly and must go wide too, although its last LBA is 0xFFFFFFFF. The final
        // case also runs over the end of the unit and is cut from 8 sectors to 3.
        u64 lba;
        u32 count;
        bool wide;
    } cases[] = {{100, 2, false}, {0xFFFFFFFEull, 4, true}, {0xFFFFFFFCull, 4, true}, {sectors - 3, 8, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lba);
        const size_t r10 = hub_->commands(scsi::kRead10).size(), r16 = hub_->commands(scsi::kRead16).size();
        Ref<InMsg> r = call(0, BlockDevRequest::Read, {c.lba}, {c.count});
        ASSERT_TRUE(r);
        const u32 want = static_cast<u32>(std::min<u64>(c.count, sectors - c.lba));
        EXPECT_EQ(r->code(), want);
        std::vector<u8> data(r->size());
        ASSERT_TRUE(r->read(data.data(), data.size()));
        EXPECT_EQ(data, expected(0, c.lba, want));
        EXPECT_EQ(hub_->commands(scsi::kRead16).size() - r16, c.wide ? 1u : 0u);
        EXPECT_EQ(hub_->commands(scsi::kRead10).size() - r10, c.wide ? 0u : 1u);
    }
    // The synthetic identify block: cylinders capped, 16 heads, 63 sectors per track.
    Ref<InMsg> id = call(0, BlockDevRequest::Read, {~u64(0)}, {1});
    ASSERT_TRUE(id);
    EXPECT_EQ(id->code(), 1u);
    std::vector<u8> block(id->size());
    ASSERT_EQ(block.size(), 512u);
    ASSERT_TRUE(id->read(block.data(), block.size()));
    // Identify words are little-endian, so word i has its low byte at 2 * i.
    auto word = [&](int i) { return block[i * 2] | block[i * 2 + 1] << 8; };
    // A cylinder is 16 * 63 = 1008 sectors, which would make about 8.5 million cylinders here, far
    // more than a 16-bit word holds.
    EXPECT_EQ(word(1), 0xFFFF);
    EXPECT_EQ(word(3), 16);
    EXPECT_EQ(word(6), 63);
    EXPECT_EQ(word(0), 0);
}

TEST_F(StorageTest, IdentifyBlockOfASmallUnitCountsItsCylinders) {
    // The 7 sectors beyond 20 full cylinders are dropped by the division.
    hub_->luns[0].sectors = 1008 * 20 + 7;
    ASSERT_EQ(attach(), 0u);
    // The special LBA is recognised before the count is looked at, so a count of 0 still brings
    // the full block, and no READ reaches the unit.
    Ref<InMsg> id = call(0, BlockDevRequest::Read, {~u64(0)}, {0});
    ASSERT_TRUE(id);
    std::vector<u8> block(512);
    ASSERT_TRUE(id->read(block.data(), block.size()));
    EXPECT_EQ(block[2] | block[3] << 8, 20);
    EXPECT_EQ(hub_->commands(scsi::kRead10).size(), 0u);
}

TEST_F(StorageTest, SharedBufferTransfersMustFitFromTheOffset) {
    ASSERT_EQ(attach(), 0u);
    Ref<InMsg> none = call(0, BlockDevRequest::ReadToBuffer, {0}, {8, 0});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->code(), 0u) << "no buffer yet";
    Ref<PMem> buffer = PMem::create(65536);
    ASSERT_TRUE(buffer);
    Ref<InMsg> set = call(0, BlockDevRequest::SetBuffer, {}, {buffer->handle()});
    ASSERT_TRUE(set);
    ASSERT_EQ(set->code(), 1u);
    // The server sees the request as sent: the client's own clamping is not relied on.
    struct Case {
        // The buffer holds 128 sectors, and 64 of them lie behind offset 0x8000. A request for 100
        // from there needs 51200 bytes where 32768 are left, and is refused outright rather than
        // shortened. Only the end of the unit clips: 4096 - 4090 = 6.
        BlockDevRequest kind;
        u64 lba;
        u32 count, offset, result;
    } cases[] = {
        {BlockDevRequest::ReadToBuffer, 0, 200, 0, 0},       // more than the whole buffer
        {BlockDevRequest::ReadToBuffer, 0, 100, 0x8000, 0},  // fits the buffer, not from the offset on
        {BlockDevRequest::WriteFromBuffer, 0, 100, 0x8000, 0},
        {BlockDevRequest::ReadToBuffer, 10, 64, 0x8000, 64},  // exactly up to the end
        {BlockDevRequest::ReadToBuffer, 4090, 64, 0, 6},      // clipped at the end of the unit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        // Wipes what an earlier case left, so old sectors cannot pass for a fresh transfer.
        std::memset(buffer->address(), 0xEE, buffer->size());
        Ref<InMsg> r = call(0, c.kind, {c.lba}, {c.count, c.offset});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->code(), c.result);
        if (c.result) {
            const std::vector<u8> want = expected(0, c.lba, c.result);
            EXPECT_EQ(std::memcmp(buffer->address() + c.offset, want.data(), want.size()), 0);
        }
    }
    // The write that did not fit was turned down before any command went out.
    EXPECT_EQ(hub_->commands(scsi::kWrite10).size(), 0u);
    // Writing from the buffer through the client, then reading the sectors back.
    Ref<RemoteBlockDev> d = open();
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->setBuffer(buffer));
    const std::vector<u8> data = fill(65536, 9);
    std::memcpy(buffer->address(), data.data(), data.size());
    // Uses the whole buffer, 128 * 512 = 65536 bytes, the largest transfer that fits from offset
    // 0.
    EXPECT_EQ(d->writeFromBuffer(1000, 128, 0), 128u);
    std::vector<u8> back(65536);
    EXPECT_EQ(d->read(1000, 128, back.data()), 128u);
    EXPECT_EQ(back, data);
}

TEST_F(StorageTest, NotReadyUnitIsStartedAndSizedOnALaterRequest) {
    struct Case {
        // The model takes one off for each TEST UNIT READY. Of 3 refusals, what is left after the
        // attach is used up within the first request, which then succeeds. 6 outlast that request
        // as well, so it answers 0 and only the second one gets the size.
        u32 notReady;
        u32 firstAnswer;  // result word of the first SectorCount request
    } cases[] = {{3, 1}, {6, 0}};
    pumpClock();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notReady);
        hub_->luns.assign(1, ModelLun{});
        hub_->luns[0].notReadyTurs = c.notReady;
        // Counted as a difference because the bring-up may start the unit more than once.
        const size_t starts = hub_->commands(scsi::kStartStopUnit).size();
        ASSERT_EQ(attach(), 0u);
        EXPECT_GE(hub_->commands(scsi::kStartStopUnit).size() - starts, 1u);
        EXPECT_EQ(hub_->commands(scsi::kReadCapacity10).size(), 0u) << "unit was not ready at start";
        client_.reset();
        Ref<InMsg> first = call(0, BlockDevRequest::SectorCount);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->code(), c.firstAnswer);
        Ref<InMsg> later = call(0, BlockDevRequest::SectorCount);
        ASSERT_TRUE(later);
        EXPECT_EQ(later->code(), 1u);
        u64 n = 0;
        EXPECT_TRUE(later->readU64(n));
        EXPECT_EQ(n, 4096u);
        detach();
        Thd::waitForOthers();
        client_.reset();
        // The check for no READ CAPACITY(10) is absolute, and this case has sent one by now, so
        // the log must be emptied before the next.
        hub_->seen.clear();
    }
}

TEST_F(StorageTest, UnitAttentionAtStartIsAskedAgain) {
    pumpClock();
    // The model answers UNIT ATTENTION once and then reports ready. The driver must ask again
    // without taking it for NOT READY, hence no START STOP UNIT below.
    hub_->luns[0].unitAttention = true;
    ASSERT_EQ(attach(), 0u);
    Ref<RemoteBlockDev> d = open();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->sectorCount(), 4096u);
    EXPECT_EQ(hub_->commands(scsi::kStartStopUnit).size(), 0u);
}

TEST_F(StorageTest, IdentityOptionsAndTheOtherKinds) {
    // The stray spaces and the control character must be gone from model(), which joins vendor and
    // product with one space.
    hub_->luns[0].vendor = "  Va  n";
    hub_->luns[0].product = "Model\x01 Disk";
    ASSERT_EQ(attach(), 0u);
    Ref<RemoteBlockDev> d = open();
    ASSERT_TRUE(d);
    EXPECT_EQ(sv(d->controllerText()), "USB 2.0 (EHCI)");
    EXPECT_EQ(sv(d->channelText()), "N/A");
    EXPECT_EQ(sv(d->deviceText()), "1");
    EXPECT_EQ(sv(d->unitText()), "0");
    EXPECT_EQ(sv(d->model()), "Va n Model Disk");
    EXPECT_EQ(sv(d->serial()), "SN42");
    EXPECT_EQ(sv(d->vendor()), "N/A");
    EXPECT_EQ(sv(d->revision()), "1.0");
    EXPECT_EQ(d->options(), 3u);
    EXPECT_EQ(d->supportedOptions(), 0x1000000u);
    // Bits outside the supported set are ignored and the low two cannot be switched off: all ones
    // give 0x1000000 + 3, and zero gives 3.
    EXPECT_EQ(d->setOptions(0xFFFFFFFFu), 0x1000003u);
    EXPECT_EQ(d->setOptions(0), 3u);
    EXPECT_EQ(d->cacheSize(), 0x10000u);
    EXPECT_EQ(d->auxFlag(), 1u);
    // A kind given by bare number still gets a reply, zero and empty, so its sender is not left
    // waiting.
    Ref<InMsg> other = call(0, static_cast<BlockDevRequest>(13));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->code(), 0u);
    EXPECT_EQ(other->size(), 0u);
}

TEST(StorageText, InquiryFieldsAreCleaned) {
    struct Case {
        // Outer spaces go, inner runs shrink to one, and control characters vanish without leaving
        // a gap. The literal with the escapes is split because \x would otherwise take the
        // following B as another hex digit.
        const char* raw;
        const char* clean;
    } cases[] = {
        {"SanDisk ", "SanDisk"},  {"  Cruzer  Blade  ", "Cruzer Blade"}, {"A\x01" "B\x1F" "C", "ABC"},
        {"        ", ""},         {"x  ", "x"},                          {"1.00", "1.00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BulkOnlyService::cleanText(c.raw, static_cast<u32>(std::strlen(c.raw))), c.clean) << c.raw;
}
