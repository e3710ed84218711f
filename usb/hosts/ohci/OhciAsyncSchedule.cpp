/*
 * Keeps a hardware ED list and a software link table in step. The controller follows nextED
 * through physical addresses, while links_ tells the driver which slots are taken and what stands
 * before and after each. activate appends a free slot at the end, and deactivate unlinks it again,
 * both under the monitor; buildEd takes no lock itself.
 */
#include "usb/hosts/ohci/OhciAsyncSchedule.h"

#include "usb/core/UsbInterfaces.h"

using namespace ohci;

namespace {
// Ends the chain in links_, because 0 is a valid slot there; in nextED the end is 0.
constexpr u32 kNone = 0xFFFFFFFF;
}

Ref<OHCIAsyncSchedule> OHCIAsyncSchedule::create(Ref<PMem> block) {
    if (!block || block->size() < kSlots * sizeof(EndpointDescriptor)) return nullptr;
    Ref<OHCIAsyncSchedule> s(new OHCIAsyncSchedule(std::move(block)));
    s->links_[0].used = true;
    s->links_[0].next = kNone;
    return s;
}

EndpointDescriptor* OHCIAsyncSchedule::ed(u32 slot) const {
    return reinterpret_cast<EndpointDescriptor*>(block_->address()) + slot;
}

u32 OHCIAsyncSchedule::lastSlot() const {
    u32 s = 0;
    for (u32 n = 0; n < kSlots && links_[s].next != kNone; ++n) s = links_[s].next;
    return s;
}

void OHCIAsyncSchedule::buildEd(u32 slot, u8 address, u8 endpoint, u16 maxPacket, u32 speedFlags) {
    if (slot >= kSlots) return;
    EndpointDescriptor* e = ed(slot);
    e->control = (address & kEdAddressMask) | (endpoint & kEdEndpointMask) << kEdEndpointShift | kEdSkip |
                 static_cast<u32>(maxPacket & kEdMpsMask) << kEdMpsShift |
                 (speedFlags == USBDeviceFlags::kLowSpeed ? kEdLowSpeed : 0);
    e->tailP = e->headP = e->nextED = 0;
    if (slot == 0) return;
    const u32 last = lastSlot();
    links_[slot].previous = last;
    links_[slot].next = kNone;
    links_[last].next = slot;
    // The new ED is complete and marked skip before the list points to it, so the controller
    // cannot walk into a half-written one.
    ed(last)->nextED = edPhysical(slot);
}

s32 OHCIAsyncSchedule::activate(u8 address, u8 endpoint, u16 maxPacket, u32 speedFlags) {
    MonGuard g(*mon_);
    for (u32 s = 1; s < kSlots; ++s) {
        if (links_[s].used) continue;
        links_[s].used = true;
        buildEd(s, address, endpoint, maxPacket, speedFlags);
        return static_cast<s32>(s);
    }
    return usbresult::kScheduleFull;
}

void OHCIAsyncSchedule::deactivate(u32 slot, const std::function<void()>& waitFrame) {
    if (slot == 0 || slot >= kSlots) return;
    MonGuard g(*mon_);
    if (!links_[slot].used) return;
    const u32 previous = links_[slot].previous;
    const u32 next = links_[slot].next;
    ed(previous)->nextED = next == kNone ? 0 : edPhysical(next);
    links_[previous].next = next;
    if (next != kNone) links_[next].previous = previous;
    // The removed ED keeps its nextED during the wait, so a controller standing on it still finds
    // the rest of the list. The monitor stays held, so activate cannot reuse the slot meanwhile.
    if (waitFrame) waitFrame();
    *ed(slot) = EndpointDescriptor{};
    links_[slot] = Link{};
}

void OHCIAsyncSchedule::setLowSpeed(u32 slot, bool low) {
    if (slot >= kSlots) return;
    EndpointDescriptor* e = ed(slot);
    e->control = low ? (e->control | kEdLowSpeed) : (e->control & ~kEdLowSpeed);
}
