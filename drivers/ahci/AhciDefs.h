#pragma once
// AHCI host bus adapter layouts: the HBA and port register blocks (reached through an
// MmioWindow at the offsets of these structures, never through pointers), and the
// structures in memory the HBA walks: command headers, command FIS, PRD entries and the
// received-FIS area.
#include <cstddef>

#include "runtime/core/Types.h"

namespace ahci {
constexpr u8 kClass = 0x01, kSubclass = 0x06;
constexpr u32 kAbarIndex = 5;
constexpr u32 kPortBase = 0x100, kPortStride = 0x80, kMaxPorts = 32;

struct HbaRegisters {
    u32 cap;       // NP bits 0-4, SSS bit 27
    u32 ghc;       // HR bit 0, IE bit 1, AE bit 31
    u32 is;        // one bit per port, write 1 to clear
    u32 pi;        // ports implemented
    u32 vs;
    u32 cccCtl, cccPorts, emLoc, emCtl, cap2, bohc;
};
static_assert(offsetof(HbaRegisters, cap) == 0x00);
static_assert(offsetof(HbaRegisters, ghc) == 0x04);
static_assert(offsetof(HbaRegisters, is) == 0x08);
static_assert(offsetof(HbaRegisters, pi) == 0x0C);
static_assert(offsetof(HbaRegisters, vs) == 0x10);

constexpr u32 kCapNpMask = 0x1F, kCapSss = 1u << 27;
constexpr u32 kGhcHr = 1u << 0, kGhcIe = 1u << 1, kGhcAe = 1u << 31;

struct PortRegisters {
    u32 clb, clbu, fb, fbu, is, ie, cmd, reserved1c, tfd, sig, ssts, sctl, serr, sact, ci, sntf, fbs;
};
static_assert(offsetof(PortRegisters, clb) == 0x00);
static_assert(offsetof(PortRegisters, clbu) == 0x04);
static_assert(offsetof(PortRegisters, fb) == 0x08);
static_assert(offsetof(PortRegisters, fbu) == 0x0C);
static_assert(offsetof(PortRegisters, is) == 0x10);
static_assert(offsetof(PortRegisters, ie) == 0x14);
static_assert(offsetof(PortRegisters, cmd) == 0x18);
static_assert(offsetof(PortRegisters, tfd) == 0x20);
static_assert(offsetof(PortRegisters, sig) == 0x24);
static_assert(offsetof(PortRegisters, ssts) == 0x28);
static_assert(offsetof(PortRegisters, sctl) == 0x2C);
static_assert(offsetof(PortRegisters, serr) == 0x30);
static_assert(offsetof(PortRegisters, ci) == 0x38);
static_assert(sizeof(PortRegisters) <= kPortStride);

constexpr u32 kCmdSt = 1u << 0, kCmdSud = 1u << 1, kCmdPod = 1u << 2, kCmdFre = 1u << 4, kCmdFr = 1u << 14,
              kCmdCr = 1u << 15, kCmdCpd = 1u << 20, kCmdAtapi = 1u << 24;
// PxIS causes: D2H register FIS, PIO setup FIS, DMA setup FIS, set device bits, unknown
// FIS, descriptor processed; interface fatal error and task-file error.
constexpr u32 kIsDhrs = 1u << 0, kIsPss = 1u << 1, kIsDss = 1u << 2, kIsSdbs = 1u << 3, kIsUfs = 1u << 4,
              kIsDps = 1u << 5, kIsIfs = 1u << 27, kIsTfes = 1u << 30;
constexpr u32 kIeCommand = 0x3F;
constexpr u32 kTfdBusy = 0x80, kTfdDrq = 0x08;
constexpr u32 kDetMask = 0xF, kDetPresent = 1, kDetLink = 3;
constexpr u32 kSerrExchanged = 0x04000000;
constexpr u32 kSigAtapi = 0xEB140101, kSigAta = 0x00000101;

// Command header (one of 32 in the command list).
struct CommandHeader {
    u32 flags;  // FIS length in double words (bits 0-4), write bit 6, PRD count bits 16-31
    u32 prdByteCount;
    u32 tableBase;
    u32 tableBaseHigh;
    u32 reserved[4];
};
static_assert(sizeof(CommandHeader) == 32);
static_assert(offsetof(CommandHeader, prdByteCount) == 4);
static_assert(offsetof(CommandHeader, tableBase) == 8);
constexpr u32 kHeaderFisLength = 5, kHeaderWrite = 0x40;

// Register FIS, host to device.
struct FisRegH2D {
    u8 type;  // 0x27
    u8 flags;  // 0x80: command
    u8 command, features;
    u8 lbaLow, lbaMid, lbaHigh, device;
    u8 lbaLowPrev, lbaMidPrev, lbaHighPrev, featuresPrev;
    u8 count, countPrev, icc, control;
    u8 reserved[4];
};
static_assert(sizeof(FisRegH2D) == 20);
static_assert(offsetof(FisRegH2D, lbaLow) == 4);
static_assert(offsetof(FisRegH2D, lbaLowPrev) == 8);
static_assert(offsetof(FisRegH2D, count) == 12);
constexpr u8 kFisH2D = 0x27, kFisD2H = 0x34, kFisCommandBit = 0x80;

// Register FIS, device to host.
struct FisRegD2H {
    u8 type;  // 0x34
    u8 flags;
    u8 status, error;
    u8 lbaLow, lbaMid, lbaHigh, device;
    u8 lbaLowPrev, lbaMidPrev, lbaHighPrev, reserved11;
    u8 count, countPrev;
    u8 reserved[6];
};
static_assert(sizeof(FisRegD2H) == 20);
static_assert(offsetof(FisRegD2H, status) == 2);
static_assert(offsetof(FisRegD2H, lbaLowPrev) == 8);
static_assert(offsetof(FisRegD2H, count) == 12);

struct PrdEntry {
    u32 dataBase;
    u32 dataBaseHigh;
    u32 reserved;
    u32 byteCount;  // bytes - 1, bit 31 interrupt on completion
};
static_assert(sizeof(PrdEntry) == 16);
constexpr u32 kPrdInterrupt = 1u << 31;
constexpr u32 kPrdMaxBytes = 4u << 20;

// The page of one port's structures: command list, received FIS, command table of slot 0
// and its PRD table.
struct PortPage {
    CommandHeader headers[32];
    u8 fisDma[0x20];
    u8 fisPio[0x20];
    FisRegD2H fisD2H;
    u8 fisRest[0x100 - 0x40 - sizeof(FisRegD2H)];
    FisRegH2D commandFis;
    u8 commandFisRest[0x40 - sizeof(FisRegH2D)];
    u8 atapiCommand[0x40];
    PrdEntry prd[72];
    u8 spare[0x600];
};
static_assert(offsetof(PortPage, fisDma) == 0x400);
static_assert(offsetof(PortPage, fisD2H) == 0x440);
static_assert(offsetof(PortPage, commandFis) == 0x500);
static_assert(offsetof(PortPage, atapiCommand) == 0x540);
static_assert(offsetof(PortPage, prd) == 0x580);
static_assert(offsetof(PortPage, spare) == 0xA00);
static_assert(sizeof(PortPage) == 0x1000);
constexpr u32 kOffFis = 0x400, kOffTable = 0x500;
constexpr u32 kPrdTableEntries = 72;
}  // namespace ahci
