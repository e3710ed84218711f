#pragma once
// Universal host controller layouts: the I/O register block (reached through reserved
// ports at the offsets of this structure), and the structures in memory the controller
// walks: the frame list, queue heads and transfer descriptors.
#include <cstddef>

#include "runtime/core/Types.h"

namespace uhci {
constexpr u8 kClass = 0x0C, kSubclass = 0x03, kProgIf = 0x00;
constexpr u32 kMaxPorts = 8;
constexpr u32 kPortSpan = 0x20;  // ports reserved from the base on

#pragma pack(push, 1)
struct Registers {
    u16 usbCmd;
    u16 usbSts;
    u16 usbIntr;
    u16 frNum;
    u32 frBaseAdd;
    u8 sofMod;
    u8 reserved[3];
    u16 portSc[kMaxPorts];
};
#pragma pack(pop)
static_assert(offsetof(Registers, usbCmd) == 0x00);
static_assert(offsetof(Registers, usbSts) == 0x02);
static_assert(offsetof(Registers, usbIntr) == 0x04);
static_assert(offsetof(Registers, frNum) == 0x06);
static_assert(offsetof(Registers, frBaseAdd) == 0x08);
static_assert(offsetof(Registers, sofMod) == 0x0C);
static_assert(offsetof(Registers, portSc) == 0x10);
static_assert(sizeof(Registers) == kPortSpan);
constexpr u16 portOffset(u32 port) { return static_cast<u16>(offsetof(Registers, portSc) + 2 * port); }

// USBCMD: run/stop, host controller reset, global reset, configure flag, max packet 64.
constexpr u16 kCmdRun = 0x1, kCmdHcReset = 0x2, kCmdGlobalReset = 0x4, kCmdEgsm = 0x8, kCmdFgr = 0x10,
              kCmdSwDebug = 0x20, kCmdConfigure = 0x40, kCmdMaxPacket64 = 0x80;
// USBSTS: interrupt, error interrupt, resume, host system error, process error, halted.
constexpr u16 kStsUsbInt = 0x1, kStsError = 0x2, kStsResume = 0x4, kStsSystemError = 0x8, kStsProcessError = 0x10,
              kStsHalted = 0x20;
constexpr u16 kStsOtherBits = 0x3C;
// USBINTR: time-out/CRC, resume, interrupt on complete, short packet.
constexpr u16 kIntrTimeoutCrc = 0x1, kIntrResume = 0x2, kIntrComplete = 0x4, kIntrShortPacket = 0x8;
// PORTSC.
constexpr u16 kPortConnect = 0x1, kPortConnectChange = 0x2, kPortEnabled = 0x4, kPortEnableChange = 0x8,
              kPortLineStatus = 0x30, kPortResumeDetect = 0x40, kPortAlwaysOne = 0x80, kPortLowSpeed = 0x100,
              kPortReset = 0x200, kPortSuspend = 0x1000;
constexpr u16 kPortAbsent = 0xFFFF;

constexpr u32 kFrameListEntries = 1024;
constexpr u32 kLinkTerminate = 0x1, kLinkQueueHead = 0x2, kLinkDepthFirst = 0x4, kLinkPointerMask = 0xFFFFFFF0;

struct QueueHead {
    u32 link;
    u32 element;
    u32 unused[2];
};
static_assert(offsetof(QueueHead, link) == 0);
static_assert(offsetof(QueueHead, element) == 4);
static_assert(sizeof(QueueHead) == 16);

struct TransferDescriptor {
    u32 link;
    u32 status;  // ActLen 0-10, status 16-23, IOC 24, ISO 25, LS 26, C_ERR 27-28, SPD 29
    u32 token;   // PID 0-7, address 8-14, endpoint 15-18, toggle 19, MaxLen 21-31
    u32 buffer;
};
static_assert(offsetof(TransferDescriptor, link) == 0);
static_assert(offsetof(TransferDescriptor, status) == 4);
static_assert(offsetof(TransferDescriptor, token) == 8);
static_assert(offsetof(TransferDescriptor, buffer) == 12);
static_assert(sizeof(TransferDescriptor) == 16);

constexpr u32 kTdActualMask = 0x7FF;
constexpr u32 kTdBitstuff = 0x20000, kTdCrcTimeout = 0x40000, kTdNak = 0x80000, kTdBabble = 0x100000,
              kTdDataBuffer = 0x200000, kTdStalled = 0x400000, kTdActive = 0x800000;
constexpr u32 kTdErrorBits = 0x7E0000;
constexpr u32 kTdIoc = 0x1000000, kTdIso = 0x2000000, kTdLowSpeed = 0x4000000, kTdShortPacketDetect = 0x20000000;
constexpr u32 kTdErrorCountShift = 27, kTdErrorCountMask = 0x3;
// The control dword every new TD starts with: three errors allowed, active.
constexpr u32 kTdStatusStart = 0x18800000;

constexpr u32 kPidIn = 0x69, kPidOut = 0xE1, kPidSetup = 0x2D;
constexpr u32 kTokenPidMask = 0xFF, kTokenAddressShift = 8, kTokenAddressMask = 0x7F, kTokenEndpointShift = 15,
              kTokenEndpointMask = 0xF, kTokenToggle = 0x80000, kTokenMaxLenShift = 21, kTokenMaxLenMask = 0x7FF;
constexpr u32 kMaxLenNone = 0x7FF;
}  // namespace uhci
