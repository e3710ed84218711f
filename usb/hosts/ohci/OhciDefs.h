#pragma once
// Open host controller layouts: the operational register block (reached through a
// register window at the offsets of this structure, never through pointers), and the
// structures in memory the controller walks: endpoint descriptors, general transfer
// descriptors and the host controller communications area.
#include <cstddef>

#include "runtime/core/Types.h"

namespace ohci {
constexpr u8 kClass = 0x0C, kSubclass = 0x03, kProgIf = 0x10;
constexpr u32 kMaxPorts = 15;

struct Registers {
    u32 hcRevision;
    u32 hcControl;
    u32 hcCommandStatus;
    u32 hcInterruptStatus;
    u32 hcInterruptEnable;
    u32 hcInterruptDisable;
    u32 hcHCCA;
    u32 hcPeriodCurrentED;
    u32 hcControlHeadED;
    u32 hcControlCurrentED;
    u32 hcBulkHeadED;
    u32 hcBulkCurrentED;
    u32 hcDoneHead;
    u32 hcFmInterval;
    u32 hcFmRemaining;
    u32 hcFmNumber;
    u32 hcPeriodicStart;
    u32 hcLSThreshold;
    u32 hcRhDescriptorA;
    u32 hcRhDescriptorB;
    u32 hcRhStatus;
    u32 hcRhPortStatus[kMaxPorts];
};
static_assert(offsetof(Registers, hcRevision) == 0x00);
static_assert(offsetof(Registers, hcControl) == 0x04);
static_assert(offsetof(Registers, hcCommandStatus) == 0x08);
static_assert(offsetof(Registers, hcInterruptStatus) == 0x0C);
static_assert(offsetof(Registers, hcInterruptEnable) == 0x10);
static_assert(offsetof(Registers, hcInterruptDisable) == 0x14);
static_assert(offsetof(Registers, hcHCCA) == 0x18);
static_assert(offsetof(Registers, hcPeriodCurrentED) == 0x1C);
static_assert(offsetof(Registers, hcControlHeadED) == 0x20);
static_assert(offsetof(Registers, hcControlCurrentED) == 0x24);
static_assert(offsetof(Registers, hcBulkHeadED) == 0x28);
static_assert(offsetof(Registers, hcBulkCurrentED) == 0x2C);
static_assert(offsetof(Registers, hcDoneHead) == 0x30);
static_assert(offsetof(Registers, hcFmInterval) == 0x34);
static_assert(offsetof(Registers, hcFmNumber) == 0x3C);
static_assert(offsetof(Registers, hcPeriodicStart) == 0x40);
static_assert(offsetof(Registers, hcRhDescriptorA) == 0x48);
static_assert(offsetof(Registers, hcRhStatus) == 0x50);
static_assert(offsetof(Registers, hcRhPortStatus) == 0x54);
constexpr u32 kRegisterWindow = 0x80;
static_assert(sizeof(Registers) <= kRegisterWindow + 0x14);

constexpr u32 portOffset(u32 port) { return offsetof(Registers, hcRhPortStatus) + 4 * port; }

// HcControl: control/bulk service ratio, list enables, functional state, routing.
constexpr u32 kCtlCbsrMask = 0x3, kCtlPle = 0x4, kCtlIe = 0x8, kCtlCle = 0x10, kCtlBle = 0x20;
constexpr u32 kCtlStateMask = 0xC0, kCtlStateReset = 0x00, kCtlStateResume = 0x40, kCtlStateOperational = 0x80,
              kCtlStateSuspend = 0xC0;
constexpr u32 kCtlInterruptRouting = 0x100;
constexpr u32 kCtlWritable = 0x7FF;
// HcCommandStatus: reset, list filled bits, ownership change request.
constexpr u32 kCmdHcr = 0x1, kCmdClf = 0x2, kCmdBlf = 0x4, kCmdOcr = 0x8;
// Interrupt status / enable bits.
constexpr u32 kIntSo = 0x1, kIntWdh = 0x2, kIntSf = 0x4, kIntRd = 0x8, kIntUe = 0x10, kIntFno = 0x20, kIntRhsc = 0x40,
              kIntOc = 0x40000000, kIntMie = 0x80000000;
constexpr u32 kIntAllCauses = 0x4000007F;
// HcFmNumber: the number of the frame in progress.
constexpr u32 kFrameNumberMask = 0xFFFF;
// HcFmInterval: frame interval, largest data packet, toggle.
constexpr u32 kFmIntervalMask = 0x3FFF, kFmIntervalToggle = 0x80000000;
constexpr u32 kDefaultFrameInterval = 0x2EDF;
// HcRhDescriptorA / HcRhStatus.
constexpr u32 kRhaNdpMask = 0xFF, kRhaNps = 0x200, kRhaNocp = 0x1000;
constexpr u32 kRhaPotpgtShift = 24;
constexpr u32 kRhsSetGlobalPower = 0x10000;
// HcRhPortStatus: read meanings / write meanings share the bits.
constexpr u32 kPortCcs = 0x1, kPortPes = 0x2, kPortPss = 0x4, kPortPrs = 0x10, kPortPps = 0x100, kPortLsda = 0x200;
constexpr u32 kPortCsc = 0x10000, kPortPesc = 0x20000, kPortPssc = 0x40000, kPortOcic = 0x80000, kPortPrsc = 0x100000;
constexpr u32 kPortChangeBits = 0x1F0000;
// Writes: ClearPortEnable is bit 0, SetPortEnable bit 1, SetPortReset bit 4, SetPortPower bit 8.
constexpr u32 kPortWriteClearEnable = 0x1, kPortWriteSetEnable = 0x2, kPortWriteSetReset = 0x10,
              kPortWriteSetPower = 0x100, kPortWriteClearPower = 0x200;

// Endpoint descriptor, 16-byte aligned.
struct EndpointDescriptor {
    u32 control;  // FA 0-6, EN 7-10, D 11-12, S 13, K 14, F 15, MPS 16-26
    u32 tailP;
    u32 headP;    // bit 0 Halted, bit 1 toggle carry
    u32 nextED;
};
static_assert(offsetof(EndpointDescriptor, control) == 0);
static_assert(offsetof(EndpointDescriptor, tailP) == 4);
static_assert(offsetof(EndpointDescriptor, headP) == 8);
static_assert(offsetof(EndpointDescriptor, nextED) == 12);
static_assert(sizeof(EndpointDescriptor) == 16);
constexpr u32 kEdAddressMask = 0x7F, kEdEndpointShift = 7, kEdEndpointMask = 0xF, kEdLowSpeed = 0x2000,
              kEdSkip = 0x4000, kEdMpsShift = 16, kEdMpsMask = 0x7FF;
constexpr u32 kEdDirectionShift = 11, kEdDirectionMask = 0x3;
constexpr u32 kEdHalted = 0x1, kEdToggleCarry = 0x2, kEdPointerMask = 0xFFFFFFF0;

// General transfer descriptor, 16-byte aligned.
struct TransferDescriptor {
    u32 control;  // R 18, DP 19-20, DI 21-23, T 24-25, EC 26-27, CC 28-31
    u32 currentBuffer;
    u32 nextTD;
    u32 bufferEnd;
};
static_assert(offsetof(TransferDescriptor, control) == 0);
static_assert(offsetof(TransferDescriptor, currentBuffer) == 4);
static_assert(offsetof(TransferDescriptor, nextTD) == 8);
static_assert(offsetof(TransferDescriptor, bufferEnd) == 12);
static_assert(sizeof(TransferDescriptor) == 16);
constexpr u32 kTdRounding = 0x40000;
constexpr u32 kTdPidSetup = 0x00000, kTdPidOut = 0x80000, kTdPidIn = 0x100000, kTdPidMask = 0x180000;
constexpr u32 kTdDelayShift = 21, kTdDelayMask = 0x7, kTdDelayNone = 7;
constexpr u32 kTdToggleFromTd = 0x2000000, kTdToggleValue = 0x1000000, kTdToggleMask = 0x3000000;
constexpr u32 kTdErrorShift = 26, kTdErrorMask = 0x3;
constexpr u32 kTdCcShift = 28, kTdCcMask = 0xF;
constexpr u32 kTdMaxBytes = 0x2000;

// Condition codes.
enum : u32 {
    kCcNoError = 0,
    kCcCrc = 1,
    kCcBitStuffing = 2,
    kCcDataToggleMismatch = 3,
    kCcStall = 4,
    kCcDeviceNotResponding = 5,
    kCcPidCheckFailure = 6,
    kCcUnexpectedPid = 7,
    kCcDataOverrun = 8,
    kCcDataUnderrun = 9,
    kCcBufferOverrun = 0xC,
    kCcBufferUnderrun = 0xD,
    kCcNotAccessed = 0xF,
};

// Host controller communications area, 256-byte aligned.
struct Hcca {
    u32 interruptTable[32];
    u16 frameNumber;
    u16 pad1;
    u32 doneHead;
    u8 reserved[120];
};
static_assert(offsetof(Hcca, interruptTable) == 0x00);
static_assert(offsetof(Hcca, frameNumber) == 0x80);
static_assert(offsetof(Hcca, doneHead) == 0x84);
static_assert(sizeof(Hcca) == 256);
}  // namespace ohci
