#pragma once
// Register, queue-head and transfer-descriptor layouts of an EHCI controller, shared by
// the controller program and its model.
#include <cstddef>

#include "runtime/core/Types.h"

namespace ehci {

constexpr u8 kClass = 0x0C, kSubclass = 0x03, kProgIf = 0x20;

// Capability registers, at the start of the register window.
struct CapabilityRegisters {
    u8 capLength;
    u8 reserved;
    u16 hciVersion;
    u32 hcsParams;
    u32 hccParams;
    u32 hcspPortRoute[2];
};
static_assert(offsetof(CapabilityRegisters, hcsParams) == 0x04);
static_assert(offsetof(CapabilityRegisters, hccParams) == 0x08);

// Operational registers, at the capability base plus CAPLENGTH.
struct OperationalRegisters {
    u32 usbCmd;
    u32 usbSts;
    u32 usbIntr;
    u32 frIndex;
    u32 ctrlDsSegment;
    u32 periodicListBase;
    u32 asyncListAddr;
    u32 reserved[9];
    u32 configFlag;
    u32 portSc[15];
};
static_assert(offsetof(OperationalRegisters, frIndex) == 0x0C);
static_assert(offsetof(OperationalRegisters, periodicListBase) == 0x14);
static_assert(offsetof(OperationalRegisters, asyncListAddr) == 0x18);
static_assert(offsetof(OperationalRegisters, configFlag) == 0x40);
static_assert(offsetof(OperationalRegisters, portSc) == 0x44);
constexpr u32 kMaxPorts = 15;
// The bytes of the operational space for n ports.
constexpr u32 operationalBytes(u32 ports) { return offsetof(OperationalRegisters, portSc) + 4 * ports; }

constexpr u32 kHcsPortCount = 0xF;
constexpr u32 kHcc64Bit = 0x1;
constexpr u32 kHccEecpShift = 8;

// USBCMD
constexpr u32 kCmdRun = 0x1, kCmdReset = 0x2, kCmdPeriodic = 0x10, kCmdAsync = 0x20, kCmdDoorbell = 0x40;
constexpr u32 kCmdThresholdMask = 0x00FF0000, kCmdThreshold1 = 0x00010000;
// USBSTS
constexpr u32 kStsInt = 0x1, kStsError = 0x2, kStsPortChange = 0x4, kStsFrameRollover = 0x8, kStsHostError = 0x10,
              kStsAsyncAdvance = 0x20, kStsHalted = 0x1000, kStsPeriodicOn = 0x4000, kStsAsyncOn = 0x8000;
constexpr u32 kStsAckAll = 0x3F;
// PORTSC
constexpr u32 kPortConnect = 0x1, kPortConnectChange = 0x2, kPortEnabled = 0x4, kPortEnableChange = 0x8,
              kPortOverCurrentChange = 0x20, kPortReset = 0x100, kPortLineK = 0x400, kPortPower = 0x1000,
              kPortOwner = 0x2000, kPortWakeEnables = 0x00700000;
constexpr u32 kPortChangeBits = kPortConnectChange | kPortEnableChange | kPortOverCurrentChange;

// Legacy-support extended capability in configuration space.
constexpr u32 kLegSupCapId = 0x1, kLegSupBiosOwned = 0x10000, kLegSupOsOwned = 0x1000000;
constexpr u32 kLegCtlKeepMask = 0x1FFFFFFB, kLegCtlOff = 0xE0000000;

// Link pointers.
constexpr u32 kTerminate = 0x1, kTypeQueueHead = 0x2;

// A queue head of 128 bytes: the hardware part, the extended buffer pointers, unused rest.
struct QueueHead {
    u32 link;
    u32 characteristics;
    u32 capabilities;
    u32 currentQtd;
    u32 nextQtd;
    u32 alternateQtd;
    u32 token;
    u32 buffer[5];
    u32 bufferHigh[5];
    u32 unused[15];
};
static_assert(sizeof(QueueHead) == 128);
static_assert(offsetof(QueueHead, currentQtd) == 12);
static_assert(offsetof(QueueHead, nextQtd) == 16);
static_assert(offsetof(QueueHead, token) == 24);
static_assert(offsetof(QueueHead, buffer) == 28);
static_assert(offsetof(QueueHead, bufferHigh) == 48);

// Queue head dword 1 and 2.
constexpr u32 kQhToggleFromQtd = 0x4000, kQhHeadOfList = 0x8000, kQhControlEndpoint = 0x08000000,
              kQhNakReload8 = 0x80000000, kQhSpeedMask = 0x3000, kQhHighSpeed = 0x2000;
constexpr u32 kQhOnePerMicroframe = 0x40000000, kQhSMask0 = 0x01, kQhCMask1to7 = 0xFE00;
constexpr u32 kQhHubFieldsMask = 0x3FFF0000;

// A transfer descriptor of 64 bytes in a channel's descriptor memory.
struct Qtd {
    u32 next;
    u32 alternate;
    u32 token;
    u32 buffer[5];
    u32 bufferHigh[5];
    u32 unused[3];
};
static_assert(sizeof(Qtd) == 64);
static_assert(offsetof(Qtd, token) == 8);
static_assert(offsetof(Qtd, buffer) == 12);
static_assert(offsetof(Qtd, bufferHigh) == 32);

// qTD token bits.
constexpr u32 kTokActive = 0x80, kTokHalted = 0x40, kTokBufferError = 0x20, kTokBabble = 0x10,
              kTokXactError = 0x08, kTokMissedMicroframe = 0x04;
constexpr u32 kTokPidOut = 0x000, kTokPidIn = 0x100, kTokPidSetup = 0x200, kTokPidMask = 0x300;
constexpr u32 kTokCerrMask = 0xC00, kTokCerr3 = 0xC00, kTokIoc = 0x8000, kTokToggle = 0x80000000;
constexpr u32 kTokBytesShift = 16, kTokBytesMask = 0x7FFF;
constexpr u32 kTokSetup = 0x00080E80;  // 8 bytes, SETUP, CERR 3, Active, toggle 0
constexpr u32 kMaxQtdBytes = 0x5000;
constexpr u32 kPage = 0x1000;

constexpr u32 kFrameListEntries = 1024;
constexpr u32 kAsyncSlots = 64;
constexpr u32 kPeriodicSlots = 256;

}  // namespace ehci
