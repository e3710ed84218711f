#pragma once
// The controller's interrupt tree: 63 tree EDs in levels (leaves 0-31 visited every 32
// frames through the HCCA's table, then 32-47, 48-55, 56-59, 60-61, root 62 every
// frame), channel EDs hung right after their node's ED, the node loads, an overflow
// table for the second and later channel of a node, and a monitor.
#include <functional>

#include "runtime/core/PMem.h"
#include "runtime/core/Thread.h"
#include "usb/hosts/ohci/OhciDefs.h"

class OHCIPeriodicSchedule : public Object {
public:
    static constexpr u32 kTreeNodes = 63;
    static constexpr u32 kLeaves = 32;
    static constexpr u32 kOverflow = 128;
    static constexpr u32 kFirstOverflowSlot = 128;
    static constexpr u32 kSlots = kFirstOverflowSlot + kOverflow;
    static constexpr u32 kNodeCapacity = 32;
    static Ref<OHCIPeriodicSchedule> create(Ref<PMem> block);

    // Every channel joins one of the two two-frame nodes, whatever its interval: the
    // slot, or kScheduleFull.
    s32 activate(u8 address, u8 endpoint, u16 maxPacket, u32 speedFlags);
    void deactivate(u32 slot, const std::function<void()>& waitFrame);

    u32 edPhysical(u32 slot) const { return static_cast<u32>(block_->physical()) + slot * 16; }
    ohci::EndpointDescriptor* ed(u32 slot) const;
    // The leaf the HCCA's interrupt-table entry i names.
    static u32 leafForEntry(u32 entry);
    static u32 parentOf(u32 node);
    u32 load(u32 node) const { return node < kTreeNodes ? load_[node] : 0; }
    // The node a channel slot hangs under; kTreeNodes for a free slot.
    u32 nodeOf(u32 slot) const;

private:
    static constexpr u32 kFreeEntry = 0xFFFFFFFF;
    explicit OHCIPeriodicSchedule(Ref<PMem> block);

    Ref<PMem> block_;
    Ref<Mon> mon_;
    u32 load_[kTreeNodes] = {};
    u32 overflow_[kOverflow];
};
