#pragma once
// The 512-byte IDENTIFY DEVICE block that simulated IDE disks answer to a one-sector
// read at BlockDev::kIdentifyLba, laid out word by word as a drive returns it.
#include <cstddef>

#include "runtime/core/String.h"
#include "runtime/core/Types.h"

struct [[gnu::packed]] AtaIdentifyData {
    u16 generalConfig;            // word 0: bit 15 clear = ATA device
    u16 cylinders;                // word 1
    u16 specificConfig;           // word 2
    u16 heads;                    // word 3
    u16 retired4[2];              // words 4-5
    u16 sectorsPerTrack;          // word 6
    u16 reserved7[3];             // words 7-9
    u8 serial[20];                // words 10-19, text with the bytes of each word swapped
    u16 bufferType;               // word 20: non-zero when word 21 holds the buffer size
    u16 bufferSize512;            // word 21: drive buffer in 512-byte units
    u16 eccBytes;                 // word 22
    u8 firmware[8];               // words 23-26, swapped text
    u8 model[40];                 // words 27-46, swapped text
    u16 multipleMax;              // word 47
    u16 reserved48;               // word 48
    u16 capabilities;             // word 49: bit 9 LBA, bit 8 DMA
    u16 capabilities2;            // word 50
    u16 obsolete51[2];            // words 51-52
    u16 fieldValidity;            // word 53
    u16 currentCylinders;         // word 54
    u16 currentHeads;             // word 55
    u16 currentSectorsPerTrack;   // word 56
    u16 currentCapacity[2];       // words 57-58, low word first
    u16 multipleCurrent;          // word 59
    u16 lba28Sectors[2];          // words 60-61, low word first
    u16 reserved62[18];           // words 62-79
    u16 majorVersion;             // word 80
    u16 minorVersion;             // word 81
    u16 commandSet1;              // word 82
    u16 commandSet2;              // word 83: bit 10 48-bit addressing
    u16 commandSetExt;            // word 84
    u16 enabled1;                 // word 85
    u16 enabled2;                 // word 86: bit 10 48-bit addressing enabled
    u16 enabledDefault;           // word 87
    u16 reserved88[12];           // words 88-99
    u16 lba48Sectors[4];          // words 100-103, least significant word first
    u16 reserved104[151];         // words 104-254
    u16 integrity;                // word 255: 0xA5 signature, checksum in the high byte
};
static_assert(sizeof(AtaIdentifyData) == 512);
static_assert(offsetof(AtaIdentifyData, cylinders) == 2);
static_assert(offsetof(AtaIdentifyData, heads) == 6);
static_assert(offsetof(AtaIdentifyData, sectorsPerTrack) == 12);
static_assert(offsetof(AtaIdentifyData, serial) == 20);
static_assert(offsetof(AtaIdentifyData, bufferSize512) == 42);
static_assert(offsetof(AtaIdentifyData, firmware) == 46);
static_assert(offsetof(AtaIdentifyData, model) == 54);
static_assert(offsetof(AtaIdentifyData, capabilities) == 98);
static_assert(offsetof(AtaIdentifyData, currentCylinders) == 108);
static_assert(offsetof(AtaIdentifyData, lba28Sectors) == 120);
static_assert(offsetof(AtaIdentifyData, majorVersion) == 160);
static_assert(offsetof(AtaIdentifyData, commandSet2) == 166);
static_assert(offsetof(AtaIdentifyData, lba48Sectors) == 200);
static_assert(offsetof(AtaIdentifyData, integrity) == 510);

// What goes into a simulated drive's IDENTIFY block.
struct AtaIdentifyParams {
    u64 sectors = 0;            // capacity in 512-byte sectors
    u32 cylinders = 0;          // 0: derived from sectors with 16 heads, 63 sectors per track
    u32 heads = 0;              // 0: 16
    u32 sectorsPerTrack = 0;    // 0: 63
    u32 cacheSize = 0;          // bytes
    Ref<String> model, serial, firmware;
};

class QRT_API AtaIdentify {
public:
    static void build(const AtaIdentifyParams& p, AtaIdentifyData& out);
    // Writes text into an ATA text field of n bytes: padded with spaces, two characters
    // per word with the first in the high byte.
    static void putText(u8* field, size_t n, std::string_view text);
    // Reads an ATA text field back: bytes of each word swapped, spaces cut at both ends.
    [[nodiscard]] static Ref<String> text(const u8* field, size_t n);
};
