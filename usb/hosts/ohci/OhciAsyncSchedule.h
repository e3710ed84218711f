#pragma once
// One of the controller's two ED lists (control or bulk): 64 ED slots in one block,
// slot 0 the list head that is never removed, a link table of the slots in the list and
// a monitor over activation and removal.
#include <functional>

#include "runtime/core/PMem.h"
#include "runtime/core/Thread.h"
#include "usb/hosts/ohci/OhciDefs.h"

class OHCIAsyncSchedule : public Object {
public:
    static constexpr u32 kSlots = 64;
    // Null when the block is missing or too small.
    static Ref<OHCIAsyncSchedule> create(Ref<PMem> block);

    // Writes slot s's ED (skipped, empty) and, for a slot other than 0, appends it to the
    // end of the list.
    void buildEd(u32 slot, u8 address, u8 endpoint, u16 maxPacket, u32 speedFlags);
    // The first free slot 1..63 built for the endpoint; kScheduleFull when none is left.
    s32 activate(u8 address, u8 endpoint, u16 maxPacket, u32 speedFlags);
    // Unlinks the slot's ED, lets waitFrame pass (the controller may still hold the ED)
    // and frees the slot. Slot 0 and free slots are left alone.
    void deactivate(u32 slot, const std::function<void()>& waitFrame);

    u32 physical() const { return static_cast<u32>(block_->physical()); }
    u32 edPhysical(u32 slot) const { return physical() + slot * sizeof(ohci::EndpointDescriptor); }
    ohci::EndpointDescriptor* ed(u32 slot) const;
    void setLowSpeed(u32 slot, bool low);

private:
    struct Link {
        u32 previous = 0, next = 0;
        bool used = false;
    };
    explicit OHCIAsyncSchedule(Ref<PMem> block) : block_(std::move(block)), mon_(Mon::create()) {}
    u32 lastSlot() const;

    Ref<PMem> block_;
    Ref<Mon> mon_;
    Link links_[kSlots];
};
