/*
 * Fixes for each ATA command its opcode, register masks, data shape and direction. The command
 * sets copy these blocks and fill in address, count, data and result pointers in the copies, so
 * the tables stay constant. Rows must keep the order of the enums in the header, which serve as
 * indexes. In a mask, bit n stands for register n.
 */
#include "drivers/ata/AtaTemplates.h"

namespace ata {
namespace {
// opcode, features, write/ok/fail masks, words per sector, count, sectors per block, DMA
// flag, protocol, direction.
constexpr AtaCommandBlock t(u8 opcode, u8 feat, u32 write, u32 ok, u32 fail, u32 words, u32 count, u32 blk,
                            u8 dma, Protocol proto, Direction dir) {
    AtaCommandBlock b;
    b.writeMask = write;
    b.okMask = ok;
    b.failMask = fail;
    b.wordsPerSector = words;
    b.sectorCount = count;
    b.sectorsPerBlock = blk;
    b.regs[kRegCommand] = opcode;
    b.regs[kRegFeatures] = feat;
    b.dmaFlag = dma;
    b.protocol = proto;
    b.direction = dir;
    return b;
}
constexpr auto P = Protocol::PioData, D = Protocol::Dma, N = Protocol::NoData;
constexpr auto I = Direction::In, O = Direction::Out;
}  // namespace

// Write mask 0x00FC covers registers 2 to 7. The sector count is filled in for each transfer, and
// the multiple-mode rows have 0 sectors per block because that depends on the drive's current
// setting.
const AtaCommandBlock kLba28Templates[kLba28Count] = {
    t(0xE7, 0, 0x00C0, 0x0040, 0x007A, 0, 0, 0, 0, N, I),
    t(0xC8, 0, 0x00FC, 0x00C0, 0x00FA, 256, 0, 1, 1, D, I),
    t(0xC4, 0, 0x00FC, 0x00C0, 0x00FA, 256, 0, 0, 0, P, I),
    t(0x20, 0, 0x00FC, 0x00C0, 0x00FA, 256, 0, 1, 0, P, I),
    t(0x40, 0, 0x00FC, 0x00C0, 0x00FA, 0, 0, 0, 0, N, I),
    t(0xCA, 0, 0x00FC, 0x00C0, 0x00FA, 256, 0, 1, 1, D, O),
    t(0xC5, 0, 0x00FC, 0x00C0, 0x00FA, 256, 0, 0, 0, P, O),
    t(0x30, 0, 0x00FC, 0x00C0, 0x00FA, 256, 0, 1, 0, P, O),
    t(0x21, 0, 0x00FC, 0x00C0, 0x00FA, 256, 0, 1, 0, P, I),
    t(0x31, 0, 0x00FC, 0x00C0, 0x00FA, 256, 0, 1, 0, P, O),
};
// Mask 0x3CFC adds registers 10 to 13, the high-order count and address bytes.
const AtaCommandBlock kLba48Templates[kLba48Count] = {
    t(0xEA, 0, 0x00C0, 0x00C0, 0x38FA, 0, 0, 0, 0, N, I),
    t(0x25, 0, 0x3CFC, 0x00C0, 0x38FA, 256, 0, 1, 1, D, I),
    t(0x29, 0, 0x3CFC, 0x00C0, 0x38FA, 256, 0, 0, 0, P, I),
    t(0x24, 0, 0x3CFC, 0x00C0, 0x38FA, 256, 0, 1, 0, P, I),
    t(0x42, 0, 0x3CFC, 0x00C0, 0x38FA, 0, 0, 0, 0, N, I),
    t(0x35, 0, 0x3CFC, 0x00C0, 0x38FA, 256, 0, 1, 1, D, O),
    t(0x39, 0, 0x3CFC, 0x00C0, 0x38FA, 256, 0, 0, 0, P, O),
    t(0x34, 0, 0x3CFC, 0x00C0, 0x38FA, 256, 0, 1, 0, P, O),
};
// One opcode serves all three rows; the features register selects the operation.
const AtaCommandBlock kDcoTemplates[kDcoCount] = {
    t(0xB1, 0xC0, 0x00C2, 0x00C0, 0x00C2, 0, 0, 0, 0, N, I),
    t(0xB1, 0xC2, 0x00C2, 0x00C0, 0x00C2, 256, 1, 1, 0, P, I),
    t(0xB1, 0xC3, 0x00C2, 0x00C0, 0x00FE, 256, 1, 1, 0, P, O),
};
const AtaCommandBlock kDeviceTemplates[kDeviceCount] = {
    t(0xEC, 0, 0x00C0, 0x00C0, 0x00FE, 256, 1, 1, 0, P, I),
    t(0xA1, 0, 0x00C0, 0x00C0, 0x00FE, 256, 1, 1, 0, P, I),
    t(0xEF, 0, 0x00C6, 0x00FE, 0x00C2, 0, 0, 0, 0, N, I),
};
const AtaCommandBlock kInfoTemplates[kInfoCount] = {
    t(0x92, 0, 0x00FE, 0x00C0, 0x00C2, 256, 0, 0, 0, P, I),
    t(0xE4, 0, 0x00C0, 0x00C0, 0x00C2, 256, 1, 1, 0, P, I),
    t(0x70, 0, 0x00F8, 0x00C0, 0x00C2, 0, 0, 0, 0, N, I),
    t(0xC6, 0, 0x00C4, 0x00C0, 0x00C2, 0, 0, 0, 0, N, I),
    t(0xE8, 0, 0x00C0, 0x00C0, 0x00C2, 256, 1, 1, 0, P, O),
};
// The success masks read the address back, 0x00F8 in registers 3 to 6 and 0x38F8 in 11 to 13 as
// well; ATACmdHPA takes the native maximum from there.
const AtaCommandBlock kHpaTemplates[kHpaCount] = {
    t(0xF8, 0, 0x00FC, 0x00F8, 0x00C2, 0, 0, 0, 0, N, I),
    t(0x27, 0, 0x38FC, 0x38F8, 0x00C2, 0, 0, 0, 0, N, I),
    t(0xF9, 0, 0x00FC, 0x00F8, 0x00C2, 0, 0, 0, 0, N, I),
    t(0x37, 0, 0x38FC, 0x38F8, 0x00C2, 0, 0, 0, 0, N, I),
};
}  // namespace ata
