/*
 * Keeps a chain of armed queue heads between the skeleton's element pointer and the skeleton's own
 * link. A handle from activate is armed for a transfer and disarmed after it, with the monitor
 * held while the chain changes. Neighbours are stored as head indices, so 0, the skeleton, can
 * mean none.
 */
#include "usb/hosts/uhci/UhciSchedule.h"

#include "usb/core/UsbInterfaces.h"

using namespace uhci;

Ref<UHCISchedule> UHCISchedule::create(Ref<PMem> block) {
    // 65 heads of 16 bytes need 1040 bytes.
    if (!block || block->size() < kLinks * sizeof(QueueHead)) return nullptr;
    return Ref<UHCISchedule>(new UHCISchedule(std::move(block)));
}

QueueHead* UHCISchedule::head(u32 index) const { return reinterpret_cast<QueueHead*>(block_->address()) + index; }

s32 UHCISchedule::activate() {
    MonGuard g(*mon_);
    for (u32 h = 1; h < kHandles; ++h) {
        if (links_[h + 1].used) continue;
        links_[h + 1] = Link{};
        links_[h + 1].used = true;
        return static_cast<s32>(h);
    }
    return usbresult::kScheduleFull;
}

void UHCISchedule::deactivate(u32 handle) {
    if (handle == 0 || handle >= kHandles) return;
    MonGuard g(*mon_);
    if (links_[handle + 1].armed) unlink(handle + 1);
    links_[handle + 1].used = false;
}

void UHCISchedule::arm(u32 handle, u32 firstTd) {
    if (handle >= kHandles) return;
    MonGuard g(*mon_);
    const u32 q = handle + 1;
    if (links_[q].armed) unlink(q);
    QueueHead* h = head(q);
    // Link and element are filled in before the head is hung in the chain, since the controller
    // may walk it at once.
    h->link = endLink();
    h->element = firstTd;
    links_[q].previous = links_[q].next = 0;
    if (armed_ == 1) {
        skeleton()->element = headPhysical(q) | kLinkQueueHead;
    } else {
        head(last_)->link = headPhysical(q) | kLinkQueueHead;
        links_[q].previous = last_;
        links_[last_].next = q;
    }
    links_[q].armed = true;
    last_ = q;
    ++armed_;
}

void UHCISchedule::disarm(u32 handle) {
    if (handle >= kHandles) return;
    MonGuard g(*mon_);
    if (links_[handle + 1].armed) unlink(handle + 1);
}

// The caller holds the monitor and has checked that q is armed. With heads 2 and 3 armed, armed_
// is 3: removing 2 points the skeleton at 3, and removing 3 then finds armed_ at 2 and terminates
// the element.
void UHCISchedule::unlink(u32 q) {
    Link& l = links_[q];
    if (armed_ == 2) {
        skeleton()->element = kLinkTerminate;
        last_ = 0;
    } else if (l.previous && l.next) {
        head(l.previous)->link = headPhysical(l.next) | kLinkQueueHead;
        links_[l.previous].next = l.next;
        links_[l.next].previous = l.previous;
    } else if (!l.previous) {  // the first
        links_[l.next].previous = 0;
        skeleton()->element = headPhysical(l.next) | kLinkQueueHead;
    } else {  // the last
        head(l.previous)->link = endLink();
        links_[l.previous].next = 0;
        last_ = l.previous;
    }
    l.previous = l.next = 0;
    l.armed = false;
    --armed_;
}
