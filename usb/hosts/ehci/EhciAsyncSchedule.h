#pragma once
// The asynchronous schedule: a circular list of up to 64 queue heads for control and
// bulk channels. Slot 0 is the default control queue head and the head of the
// reclamation list; it is never removed.
#include <functional>

#include "runtime/core/PMem.h"
#include "runtime/core/Thread.h"
#include "usb/hosts/ehci/EhciDefs.h"

class EHCIAsyncSchedule : public Object {
public:
    // waitAdvance rings the async-advance doorbell and waits until the controller no
    // longer holds a queue head that was unlinked before the call.
    EHCIAsyncSchedule(Ref<PMem> memory, std::function<void()> waitAdvance);

    // Builds a slot and, for slots other than 0, appends it to the end of the list.
    void buildQueueHead(u32 slot, u8 address, u8 endpoint, u16 maxPacket, u32 flags);
    // The first unused slot 1..63, built and linked; kScheduleFull when none is left.
    // flags: the device's speed flags | hub address << 16 | hub port << 24.
    [[nodiscard]] s32 activate(u8 address, u8 endpoint, u16 maxPacket, u32 flags);
    void deactivate(u32 slot);
    // Rewrites the default control queue head for a device of that speed behind that hub.
    void configureDefault(u32 flags, u8 hubAddress, u8 hubPort);

    volatile ehci::QueueHead* head(u32 slot) const;
    u32 physical(u32 slot) const { return base_ + slot * sizeof(ehci::QueueHead); }
    bool used(u32 slot);
    // The slots in list order, from slot 0.
    std::vector<u32> order();

private:
    struct Link {
        u32 previous = 0, next = 0;
        bool used = false;
    };
    Ref<PMem> memory_;
    u32 base_;
    std::function<void()> waitAdvance_;
    Link links_[ehci::kAsyncSlots];
    Ref<Mon> mon_ = Mon::create();
};
