#pragma once
// An ATA disk for the controller models: its media in memory, IDENTIFY data shaped by
// its configuration, and the commands the drivers issue (transfers in 28-bit, CHS and
// 48-bit addressing, flush, verify, features, multiple mode, HPA, DCO). Sectors can be
// made to fail.
#include <set>
#include <string>
#include <vector>

#include "runtime/blockdev/AtaIdentify.h"
#include "runtime/core/Object.h"

class AtaDriveModel : public virtual Object {
public:
    struct Config {
        u64 sectors = 2048;         // visible capacity
        u64 nativeSectors = 0;      // > sectors: a host protected area hides the rest
        u64 dcoSectors = 0;         // > sectors: an overlay hides the rest
        bool lba = true, lba48 = true, dma = true;
        bool cfa = false;
        bool packet = false;        // an ATAPI device: IDENTIFY DEVICE aborts
        bool highWordFirst = false; // double words stored high word first
        u8 multipleMax = 16;
        bool lookAhead = true, writeCache = true;
        u32 cylinders = 0, heads = 16, sectorsPerTrack = 63;  // CHS geometry (cylinders 0: derived)
        std::string model = "VANTORA TEST DISK", serial = "  SN0001", firmware = "1.0";
    };
    // What a command moves: bytes of data and its direction.
    struct Transfer {
        u32 bytes = 0;
        bool toDevice = false;
    };

    explicit AtaDriveModel(Config config);

    Transfer plan(const u8 regs[16]) const;
    // Runs the command in regs (the task file as written); data holds plan().bytes
    // (written data on the way in, read data on the way out). regs comes back as the
    // drive reports them (status in [7], error in [1]). Whether the command succeeded.
    bool execute(u8 regs[16], std::vector<u8>& data);

    std::vector<u8>& media() { return media_; }
    void failSector(u64 lba) { bad_.insert(lba); }
    const AtaIdentifyData& identifyData() const { return id_; }
    u64 visibleSectors() const { return visible_; }
    // Commands seen, by opcode, in order.
    const std::vector<u8>& commands() const { return commands_; }
    bool lookAheadOn() const { return lookAheadOn_; }
    bool writeCacheOn() const { return writeCacheOn_; }

private:
    void buildIdentify();
    bool address(const u8 regs[16], bool ext, u64& lba) const;
    bool transfer(u8 regs[16], std::vector<u8>& data, bool ext, bool toDevice);
    static void reportLba(u8 regs[16], u64 lba, bool ext);

    Config cfg_;
    std::vector<u8> media_;
    std::set<u64> bad_;
    AtaIdentifyData id_{};
    u64 visible_;
    u8 multiple_ = 0;
    bool lookAheadOn_ = false, writeCacheOn_ = false;
    std::vector<u8> commands_;
};
