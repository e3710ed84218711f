/*
 * Imitates an ATA drive in memory: execute() takes the 16 task-file registers and a data buffer
 * and returns status, error and result registers in the same array. plan() tells how many bytes a
 * command moves and in which direction, so that the buffer can be sized beforehand. Sector access
 * goes through address() and transfer() and is bounded by visible_, which the capacity commands
 * change. Whenever visible_ or the multiple count changes, buildIdentify() must run again so that
 * the identify data agrees with what the commands accept.
 */
#include "drivers/ata/models/AtaDriveModel.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr u8 kOk = 0x50, kErr = 0x51;  // ready + seek complete, and error
constexpr u8 kAbort = 0x04, kUnc = 0x40, kIdnf = 0x10;

bool isExt(u8 op) {
    switch (op) {
    case 0x24: case 0x25: case 0x29: case 0x34: case 0x35: case 0x39: case 0x42: case 0x27: case 0x37: case 0xEA:
        return true;
    default: return false;
    }
}
u32 sectorsOf(const u8 r[16], bool ext) {
    // Registers 0x2C and 0x01 give 300; zero means the maximum, 65536 here and 256 below.
    if (ext) {
        const u32 n = u32(r[2]) | u32(r[10]) << 8;
        return n ? n : 65536;
    }
    return r[2] ? r[2] : 256;
}
// A double word as two words, in the order the drive stores them.
struct Words {
    u16 first, second;
};
// 0x12345678 becomes 0x1234, 0x5678 with the high word first, otherwise 0x5678, 0x1234.
Words split(u64 v, bool highFirst) {
    const u16 lo = static_cast<u16>(v), hi = static_cast<u16>(v >> 16);
    return highFirst ? Words{hi, lo} : Words{lo, hi};
}
}  // namespace

AtaDriveModel::AtaDriveModel(Config config) : cfg_(std::move(config)), visible_(cfg_.sectors) {
    // Sized for the largest capacity the commands can expose, so raising visible_ later stays
    // inside media_.
    const u64 total = std::max({cfg_.sectors, cfg_.nativeSectors, cfg_.dcoSectors});
    media_.assign(total * 512, 0);
    buildIdentify();
}

void AtaDriveModel::buildIdentify() {
    AtaIdentifyParams p;
    p.sectors = visible_;
    p.cylinders = cfg_.cylinders;
    p.heads = cfg_.heads;
    p.sectorsPerTrack = cfg_.sectorsPerTrack;
    p.cacheSize = 0x40000;
    p.model = String::create(cfg_.model);
    p.serial = String::create(cfg_.serial);
    p.firmware = String::create(cfg_.firmware);
    AtaIdentify::build(p, id_);
    AtaIdentifyData& d = id_;
    if (cfg_.cfa) d.generalConfig = 0x848A;
    if (cfg_.packet) d.generalConfig = 0x85C0;
    // Right-justifies the serial in its 20 characters: ABC123 gets 14 blanks in front.
    if (!cfg_.serial.empty()) AtaIdentify::putText(d.serial, sizeof d.serial, std::string(20 - std::min<size_t>(20, cfg_.serial.size()), ' ') + cfg_.serial);
    d.majorVersion = 0x00F0;
    d.capabilities = static_cast<u16>((cfg_.lba ? 0x200 : 0) | (cfg_.dma ? 0x100 : 0));
    // Bit 15 here and bit 8 in the next word mark the low byte as valid; without them
    // ATADriveInfo::parse() takes the counts as 0. A current setting of 16 is stored as 0x0110.
    d.multipleMax = cfg_.multipleMax ? static_cast<u16>(0x8000 | cfg_.multipleMax) : 0;
    d.multipleCurrent = multiple_ ? static_cast<u16>(0x100 | multiple_) : 0;
    d.commandSet1 = static_cast<u16>((cfg_.lookAhead ? 0x40 : 0) | (cfg_.writeCache ? 0x20 : 0) |
                                     (cfg_.nativeSectors > cfg_.sectors ? 0x400 : 0));
    if (cfg_.nativeSectors > cfg_.sectors) d.majorVersion |= 0x20;
    if (cfg_.dcoSectors > cfg_.sectors) d.majorVersion |= 0x40;
    d.commandSet2 = static_cast<u16>(0x4000 | (cfg_.lba48 ? 0x400 : 0) | (cfg_.dcoSectors > cfg_.sectors ? 0x800 : 0));
    d.enabled2 = cfg_.lba48 ? 0x400 : 0;
    d.enabledDefault = 0x4000;
    const u64 chs = u64(d.currentCylinders) * d.currentHeads * d.currentSectorsPerTrack;
    const bool hf = cfg_.highWordFirst;
    // ATADriveInfo compares these words with the geometry to find the drive's word order, so they
    // must follow the same order as the sector counts below.
    const Words cap = split(chs, hf);
    d.currentCapacity[0] = cap.first;
    d.currentCapacity[1] = cap.second;
    const Words l28 = split(cfg_.lba ? std::min<u64>(visible_, 0x0FFFFFFF) : 0, hf);
    d.lba28Sectors[0] = l28.first;
    d.lba28Sectors[1] = l28.second;
    const u64 n48 = cfg_.lba48 ? visible_ : 0;
    // 0x123456789 is stored as 6789, 2345, 0001, 0000, or with the high word first as 0000, 0001,
    // 2345, 6789.
    const Words lo = split(n48, hf), hi = split(n48 >> 32, hf);
    // High word first stores the upper double word first as well.
    d.lba48Sectors[0] = hf ? hi.first : lo.first;
    d.lba48Sectors[1] = hf ? hi.second : lo.second;
    d.lba48Sectors[2] = hf ? lo.first : hi.first;
    d.lba48Sectors[3] = hf ? lo.second : hi.second;
}

// Goes by the registers alone; whether the drive supports the command is decided in execute().
AtaDriveModel::Transfer AtaDriveModel::plan(const u8 r[16]) const {
    const u8 op = r[7];
    switch (op) {
    case 0xEC: case 0xA1: return {512, false};
    case 0x20: case 0x21: case 0xC4: case 0xC8: case 0x24: case 0x29: case 0x25:
        return {sectorsOf(r, isExt(op)) * 512, false};
    case 0x30: case 0x31: case 0xC5: case 0xCA: case 0x34: case 0x39: case 0x35:
        return {sectorsOf(r, isExt(op)) * 512, true};
    case 0xB1: return r[1] == 0xC2 ? Transfer{512, false} : r[1] == 0xC3 ? Transfer{512, true} : Transfer{};
    default: return {};
    }
}

bool AtaDriveModel::address(const u8 r[16], bool ext, u64& lba) const {
    if (ext) {
        lba = u64(r[3]) | u64(r[4]) << 8 | u64(r[5]) << 16 | u64(r[11]) << 24 | u64(r[12]) << 32 | u64(r[13]) << 40;
    } else if (r[6] & 0x40) {
        lba = u64(r[3]) | u64(r[4]) << 8 | u64(r[5]) << 16 | u64(r[6] & 0x0F) << 24;
    } else {
        // Cylinder 1, head 2, sector 5 with 16 heads and 63 sectors gives (16 + 2) * 63 + 5 - 1 =
        // 1138. Sectors count from 1, so 0 is rejected.
        const u32 cyl = u32(r[4]) | u32(r[5]) << 8, head = r[6] & 0x0F, sector = r[3];
        const u32 heads = id_.currentHeads, spt = id_.currentSectorsPerTrack;
        if (sector == 0 || sector > spt || head >= heads) return false;
        lba = (u64(cyl) * heads + head) * spt + sector - 1;
    }
    return true;
}

void AtaDriveModel::reportLba(u8 r[16], u64 lba, bool ext) {
    r[3] = static_cast<u8>(lba);
    r[4] = static_cast<u8>(lba >> 8);
    r[5] = static_cast<u8>(lba >> 16);
    if (ext) {
        r[11] = static_cast<u8>(lba >> 24);
        r[12] = static_cast<u8>(lba >> 32);
        r[13] = static_cast<u8>(lba >> 40);
    } else {
        // Address bits 24-27 go into the low half of the device register; the select bits above
        // them are kept.
        r[6] = static_cast<u8>((r[6] & 0xF0) | ((lba >> 24) & 0x0F));
    }
}

bool AtaDriveModel::transfer(u8 r[16], std::vector<u8>& data, bool ext, bool toDevice) {
    u64 lba = 0;
    const u32 n = sectorsOf(r, ext);
    // The buffer must already hold n sectors, for reads as well, because it is not grown here.
    if (!address(r, ext, lba) || lba + n > visible_ || data.size() < size_t(n) * 512) {
        r[1] = kIdnf;
        r[7] = kErr;
        return false;
    }
    for (u32 i = 0; i < n; ++i) {
        // Sectors before the bad one have already been copied: eight sectors from 100 with 103 bad
        // move 100 to 102 and report 103.
        if (bad_.count(lba + i)) {
            r[1] = kUnc;
            r[7] = kErr;
            reportLba(r, lba + i, ext);
            return false;
        }
        u8* sector = media_.data() + (lba + i) * 512;
        if (toDevice) std::memcpy(sector, data.data() + size_t(i) * 512, 512);
        else std::memcpy(data.data() + size_t(i) * 512, sector, 512);
    }
    r[7] = kOk;
    return true;
}

bool AtaDriveModel::execute(u8 r[16], std::vector<u8>& data) {
    // Registers 7 and 1 hold opcode and feature on entry but status and error on return, so both
    // are saved before they are overwritten.
    const u8 op = r[7];
    const u8 feature = r[1];
    // Logged before the checks, so aborted commands are recorded too.
    commands_.push_back(op);
    r[1] = 0;
    auto fail = [&](u8 error) {
        r[1] = error;
        r[7] = kErr;
        return false;
    };
    auto ok = [&] {
        r[7] = kOk;
        return true;
    };
    const bool multipleOp = op == 0xC4 || op == 0xC5 || op == 0x29 || op == 0x39;
    const bool dmaOp = op == 0xC8 || op == 0xCA || op == 0x25 || op == 0x35;
    if ((isExt(op) && !cfg_.lba48) || (multipleOp && multiple_ == 0) || (dmaOp && !cfg_.dma)) return fail(kAbort);
    if (cfg_.packet && op != 0xA1) return fail(kAbort);
    switch (op) {
    case 0xA1:
        if (!cfg_.packet) return fail(kAbort);
        // Grows a short buffer but does not cut a longer one.
        data.resize(std::max<size_t>(data.size(), 512));
        std::memcpy(data.data(), &id_, 512);
        return ok();
    case 0xEC:
        data.resize(std::max<size_t>(data.size(), 512));
        std::memcpy(data.data(), &id_, 512);
        return ok();
    case 0x20: case 0x21: case 0xC4: case 0xC8: case 0x24: case 0x29: case 0x25:
        return transfer(r, data, isExt(op), false);
    case 0x30: case 0x31: case 0xC5: case 0xCA: case 0x34: case 0x39: case 0x35:
        return transfer(r, data, isExt(op), true);
    case 0xE7: case 0xEA: return ok();
    case 0x40: case 0x42: {
        u64 lba = 0;
        if (!address(r, op == 0x42, lba) || lba + sectorsOf(r, op == 0x42) > visible_) return fail(kIdnf);
        return ok();
    }
    case 0xEF:
        switch (feature) {
        case 0xAA: case 0x55:
            if (!cfg_.lookAhead) return fail(kAbort);
            lookAheadOn_ = feature == 0xAA;
            return ok();
        case 0x02: case 0x82:
            if (!cfg_.writeCache) return fail(kAbort);
            writeCacheOn_ = feature == 0x02;
            return ok();
        default: return fail(kAbort);
        }
    case 0xC6:
        // The last test admits only powers of two: 16 & 15 is 0 and passes, 12 & 11 is 8 and
        // aborts.
        if (r[2] == 0 || r[2] > cfg_.multipleMax || (r[2] & (r[2] - 1))) return fail(kAbort);
        multiple_ = r[2];
        // ATADriveInfo::setMultipleMode() identifies the drive again to learn the count, so the
        // data must show it now.
        buildIdentify();
        return ok();
    case 0xF8: case 0x27: {
        const u64 native = std::max(cfg_.nativeSectors, cfg_.sectors);
        if (!(id_.commandSet1 & 0x400)) return fail(kAbort);
        reportLba(r, native - 1, op == 0x27);
        return ok();
    }
    case 0xF9: case 0x37: {
        u64 lba = 0;
        if (!(id_.commandSet1 & 0x400) || !address(r, op == 0x37, lba)) return fail(kAbort);
        // The limit can move up as well as down, but not past the native size. The address names
        // the last sector, hence the + 1.
        if (lba + 1 > std::max(cfg_.nativeSectors, cfg_.sectors)) return fail(kIdnf);
        visible_ = lba + 1;
        buildIdentify();
        return ok();
    }
    case 0xB1:
        if (cfg_.dcoSectors <= cfg_.sectors) return fail(kAbort);
        if (feature == 0xC2) {
            data.assign(std::max<size_t>(data.size(), 512), 0);
            // The largest address goes into words 3 to 6, low word first, where
            // ATACmdDCO::maxLba() reads it.
            const u64 max = cfg_.dcoSectors - 1;
            u16 w[7] = {0x0002, 0x0007, 0x0007, static_cast<u16>(max), static_cast<u16>(max >> 16),
                        static_cast<u16>(max >> 32), static_cast<u16>(max >> 48)};
            std::memcpy(data.data(), w, sizeof w);
            return ok();
        }
        if (feature == 0xC0) {
            visible_ = cfg_.dcoSectors;
            buildIdentify();
            return ok();
        }
        return fail(kAbort);
    default: return fail(kAbort);
    }
}
