#pragma once
// The periodic schedule: a tree of 63 queue heads (32 leaves visited every 32 frames up
// to the root visited every frame) under which interrupt channels hang. A node's first
// channel takes the slot node + 63; further channels on a node take overflow slots 128
// and above.
#include "runtime/core/PMem.h"
#include "runtime/core/Thread.h"
#include "usb/hosts/ehci/EhciDefs.h"

class EHCIPeriodicSchedule : public Object {
public:
    static constexpr u32 kNodes = 63;
    static constexpr u32 kLeaves = 32;
    static constexpr u32 kFirstChannelSlot = 63;
    static constexpr u32 kFirstOverflowSlot = 128;
    static constexpr u32 kOverflowEntries = 128;
    static constexpr u32 kMaxLoad = 32;

    explicit EHCIPeriodicSchedule(Ref<PMem> memory);

    // The slot of the new channel's queue head, or kScheduleFull. flags: the device's
    // speed flags; hub address and port for the transaction translator.
    [[nodiscard]] s32 activate(u32 interval, u8 address, u8 endpoint, u16 maxPacket, u32 flags, u8 hubAddress,
                               u8 hubPort);
    void deactivate(u32 slot);

    volatile ehci::QueueHead* head(u32 slot) const;
    u32 physical(u32 slot) const { return base_ + slot * sizeof(ehci::QueueHead); }
    u32 load(u32 node);
    // The node a channel slot hangs under; kNodes when the slot is none.
    u32 nodeOf(u32 slot);
    static u32 parentOf(u32 node);
    // The tree level (its first node and its width) that serves an interval in frames.
    static void levelFor(u32 interval, u32& first, u32& count);

private:
    static constexpr u32 kFree = 0xFFFFFFFF;
    s32 takeSlot(u32 node);
    void unlink(u32 node, u32 slot);

    Ref<PMem> memory_;
    u32 base_;
    u32 load_[kNodes] = {};
    u32 overflow_[kOverflowEntries];
    Ref<Mon> mon_ = Mon::create();
};
