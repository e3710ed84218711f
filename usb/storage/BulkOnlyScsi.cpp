// The SCSI bring-up of a unit: INQUIRY, TEST UNIT READY with its sense handling,
// START STOP UNIT and READ CAPACITY (10, or 16 for units past 2^32 - 1 sectors).
#include <cstring>

#include "usb/storage/StorageLog.h"
#include "usb/storage/BulkOnlyService.h"

namespace {
u32 phys(const Ref<PMem>& m) { return static_cast<u32>(m->physical()); }
}  // namespace

// Turns a space-padded INQUIRY field into display text: "  USB   Disk  " comes out as "USB Disk".
// The field needs no terminating zero, as the length alone ends the loop.
std::string BulkOnlyService::cleanText(const char* raw, u32 length) {
    std::string out;
    for (u32 i = 0; i < length; ++i) {
        const u8 b = static_cast<u8>(raw[i]);
        if (b < 0x20) continue;
        if (b == ' ' && (out.empty() || (i > 0 && raw[i - 1] == ' '))) continue;
        out.push_back(static_cast<char>(b));
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

s32 BulkOnlyService::inquiry() {
    return commandIn(cbwInquiry_, phys(dataBuffer_), scsi::kInquiryBytes, kInquiryFailed);
}

// Must run after a successful inquiry() and before another command reuses dataBuffer_, since the
// texts are parsed from there.
void BulkOnlyService::readInquiryTexts() {
    scsi::InquiryData d;
    std::memcpy(&d, dataBuffer_->address(), sizeof d);
    peripheralType_ = d.peripheral & 0x1F;
    vendor_ = cleanText(d.vendor, sizeof d.vendor);
    product_ = cleanText(d.product, sizeof d.product);
    revision_ = cleanText(d.revision, sizeof d.revision);
    if (vendor_.empty() && product_.empty()) product_ = "USB Mass Storage Device";
    // A product that starts with '-' is joined without a space: "ABC" and "-100" give "ABC-100",
    // while "ABC" and "100" give "ABC 100".
    model_ = vendor_.empty() || product_.rfind('-', 0) == 0 ? vendor_ + product_ : vendor_ + " " + product_;
}

s32 BulkOnlyService::testUnitReady() {
    // The commands below take this lock again, so the monitor must let its owner re-enter. Holding
    // it throughout keeps another unit's command from coming between a failed test and its sense
    // request.
    DeviceLock g(deviceLock_);
    s32 last = kTurFailed;
    for (u32 attempt = 0; attempt < kTurAttempts; ++attempt) {
        Status status;
        if (commandNoData(cbwTestUnitReady_, status) < 0) {
            last = kTurFailed;
            continue;
        }
        if (status == Status::Passed) return 0;
        if (status == Status::Failed) {
            Thd::sleep(kSenseWaitMs);
            last = requestSense();
            // Unit attention is worth another attempt, as reporting the sense normally clears it;
            // another key ends the loop and is judged below. A negative result left no usable
            // sense data, so the test is repeated.
            if (last >= 0 && (senseData_->address()[2] & 0x0F) != scsi::kSenseUnitAttention) break;
            continue;
        }
        resetRecovery();
        last = kTurFailed;
    }
    if (last < 0) return kTurFailed;
    scsi::SenseData sense;
    std::memcpy(&sense, senseData_->address(), sizeof sense);
    switch (sense.senseKey & 0x0F) {
    case scsi::kSenseNone: return 0;
    case scsi::kSenseNotReady:
        // Sense 4/1 means the unit is already becoming ready, so it is left alone; other 4/x codes
        // get a START. The result is kNotReady either way, and readCapacity() tests again.
        if (sense.asc == 4 && sense.ascq != 1) (void)startUnit();
        return kNotReady;
    case scsi::kSenseUnitAttention: return kUnitAttention;
    default: return kNotReady;
    }
}

s32 BulkOnlyService::startUnit() {
    DeviceLock g(deviceLock_);
    Status status;
    const s32 r = commandNoData(cbwStartStop_, status);
    if (r < 0) return kStartFailed;
    switch (status) {
    case Status::Passed: return r;
    case Status::Failed: (void)requestSense(); return kStartFailed;
    default: resetRecovery(); return kStartFailed;
    }
}

s32 BulkOnlyService::readCapacityData() {
    s32 r = commandIn(cbwReadCapacity10_, phys(dataBuffer_), scsi::kCapacity10Bytes, kCapacityFailed);
    if (r < 0) return r;
    if (r < static_cast<s32>(scsi::kCapacity10Bytes)) return kCapacityFailed;
    u8* d = dataBuffer_->address();
    if (scsi::getBE(d, 4) == 0xFFFFFFFFu) {
        storage::logLine(".\\svc.usbstorage : 320");
        r = commandIn(cbwReadCapacity16_, phys(dataBuffer_), scsi::kCapacity16Bytes, kCapacityFailed);
        return r >= 0 && r < static_cast<s32>(scsi::kCapacity16Bytes) ? kCapacityFailed : r;
    }
    u8 length[4];
    std::memcpy(length, d + 4, 4);
    scsi::Capacity16 c{};
    // Both commands leave the 16-byte layout in dataBuffer_, so readCapacity() parses one form.
    // The 32-bit last LBA fills the low half of the big-endian field: 00 00 1F FF becomes 0x1FFF,
    // which is 8192 sectors.
    std::memcpy(c.lastLba + 4, d, 4);
    std::memcpy(c.blockLength, length, 4);
    std::memcpy(d, &c, sizeof c);
    return r;
}

s32 BulkOnlyService::readCapacity() {
    s32 err = testUnitReady();
    if (err == kUnitAttention) {
        err = testUnitReady();
    } else if (err == kNotReady) {
        (void)testUnitReady();
        err = testUnitReady();
    }
    if (err != 0) return err;
    const s32 r = readCapacityData();
    scsi::Capacity16 c;
    std::memcpy(&c, dataBuffer_->address(), sizeof c);
    const u64 size = scsi::getBE(c.blockLength, 4);
    // The request handlers divide by the sector size and move whole sectors through dataBuffer_.
    // Zero would break the division, and more than kDataBytes would give chunks of no sectors.
    if (r < 0 || size == 0 || size > kDataBytes) {
        storage::logLine("SCSI GETCAPACITY FAILED");
        return r < 0 ? r : kCapacityFailed;
    }
    sectorCount_ = scsi::getBE(c.lastLba, 8) + 1;
    sectorSize_ = static_cast<u32>(size);
    capacityKnown_ = true;
    return 0;
}
