#pragma once
// One of the controller's three schedules (interrupt, bulk or control): a 4 KiB block of
// queue heads whose head 0 is the skeleton, one queue head per channel handle (handle h
// owns head h + 1; handle 0, the default pipe before its device has an address, owns
// head 1), and the chain of armed heads that hangs under the skeleton's element
// pointer while their transfers are waited for.
#include "runtime/core/PMem.h"
#include "runtime/core/Thread.h"
#include "usb/hosts/uhci/UhciDefs.h"

class UHCISchedule : public Object {
public:
    static constexpr u32 kHandles = 64;  // handles 1..63
    static constexpr u32 kLinks = kHandles + 1;  // head 64 belongs to handle 63
    static Ref<UHCISchedule> create(Ref<PMem> block);

    // The first free handle, or kScheduleFull.
    s32 activate();
    void deactivate(u32 handle);
    // Hangs the handle's queue head, with its first TD, at the end of the armed chain; a
    // head still armed from an abandoned transfer is taken out first.
    void arm(u32 handle, u32 firstTd);
    void disarm(u32 handle);

    u32 physical() const { return static_cast<u32>(block_->physical()); }
    u32 headPhysical(u32 head) const { return physical() + head * sizeof(uhci::QueueHead); }
    uhci::QueueHead* head(u32 index) const;
    uhci::QueueHead* skeleton() const { return head(0); }
    u32 armedCount() const { return armed_ - 1; }
    bool isArmed(u32 handle) const { return handle + 1 < kLinks && links_[handle + 1].armed; }

private:
    struct Link {
        u32 previous = 0, next = 0;  // armed neighbours (0: none)
        bool used = false, armed = false;
    };
    explicit UHCISchedule(Ref<PMem> block) : block_(std::move(block)), mon_(Mon::create()) {}
    void unlink(u32 q);
    // Where the last armed head leads: on to the next skeleton, so that the later
    // schedules of the frame are still walked.
    u32 endLink() const { return skeleton()->link; }

    Ref<PMem> block_;
    Ref<Mon> mon_;
    Link links_[kLinks];
    u32 last_ = 0;
    u32 armed_ = 1;  // armed heads plus one
};
