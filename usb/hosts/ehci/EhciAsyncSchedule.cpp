/*
 * Keeps the ring of queue heads twice: as physical links that the controller follows and as slot
 * numbers in links_ that the software follows. A slot is claimed, built and appended at the end;
 * on removal it is unlinked, waited for and only then freed. mon_ guards both forms and is taken
 * again by nested calls, so it has to be re-entrant.
 */
#include "usb/hosts/ehci/EhciAsyncSchedule.h"

#include <cstring>

#include "usb/core/UsbInterfaces.h"

using namespace ehci;

EHCIAsyncSchedule::EHCIAsyncSchedule(Ref<PMem> memory, std::function<void()> waitAdvance)
    : memory_(std::move(memory)), base_(static_cast<u32>(memory_->physical())), waitAdvance_(std::move(waitAdvance)) {
    std::memset(memory_->address(), 0, kAsyncSlots * sizeof(QueueHead));
    links_[0].used = true;
}

volatile QueueHead* EHCIAsyncSchedule::head(u32 slot) const {
    return reinterpret_cast<volatile QueueHead*>(memory_->address() + slot * sizeof(QueueHead));
}

bool EHCIAsyncSchedule::used(u32 slot) {
    MonGuard g(*mon_);
    return slot < kAsyncSlots && links_[slot].used;
}

std::vector<u32> EHCIAsyncSchedule::order() {
    MonGuard g(*mon_);
    std::vector<u32> out{0};
    // The size limit ends the walk even if the links never lead back to slot 0.
    for (u32 s = links_[0].next; s != 0 && out.size() < kAsyncSlots; s = links_[s].next) out.push_back(s);
    return out;
}

void EHCIAsyncSchedule::buildQueueHead(u32 slot, u8 address, u8 endpoint, u16 maxPacket, u32 flags) {
    MonGuard g(*mon_);
    volatile QueueHead* qh = head(slot);
    u32 characteristics = static_cast<u32>(maxPacket) << 16 | kQhToggleFromQtd | static_cast<u32>(endpoint) << 8 |
                          (address & 0x7Fu) | (flags & kQhSpeedMask);
    if (slot == 0) characteristics |= kQhHeadOfList;
    u32 capabilities = kQhOnePerMicroframe;
    if ((flags & kQhSpeedMask) == kQhHighSpeed) {
        characteristics |= kQhNakReload8;
    } else {
        // The hub port in flags counts from 0, the field from 1. Hub 5, port 2 gives flags
        // 0x02050000, which become 0x01800000 | 0x00050000.
        capabilities |= ((flags >> 24) + 1) << 23 | (flags & 0x00FF0000);
        if (endpoint == 0) characteristics |= kQhControlEndpoint;
    }
    qh->characteristics = characteristics;
    qh->capabilities = capabilities;
    qh->currentQtd = 0;
    qh->nextQtd = kTerminate;
    qh->alternateQtd = kTerminate;
    // A halted queue is passed over until a transfer is armed on it.
    qh->token = kTokHalted;
    for (u32 i = 0; i < 5; ++i) {
        qh->buffer[i] = 0;
        qh->bufferHigh[i] = 0;
    }
    if (slot == 0) {
        // Slot 0 points to itself only while it is alone; rebuilding it later must not cut off the
        // slots behind it.
        if (links_[0].next == 0) qh->link = physical(0) | kTypeQueueHead;
        return;
    }
    u32 last = 0;
    while (links_[last].next != 0) last = links_[last].next;
    qh->link = physical(0) | kTypeQueueHead;
    links_[slot].previous = last;
    links_[slot].next = 0;
    links_[last].next = slot;
    // Written last: the controller may be walking the ring and must find a finished queue head.
    head(last)->link = physical(slot) | kTypeQueueHead;
}

s32 EHCIAsyncSchedule::activate(u8 address, u8 endpoint, u16 maxPacket, u32 flags) {
    MonGuard g(*mon_);
    for (u32 s = 1; s < kAsyncSlots; ++s) {
        if (links_[s].used) continue;
        links_[s].used = true;
        buildQueueHead(s, address, endpoint, maxPacket, flags);
        return static_cast<s32>(s);
    }
    return usbresult::kScheduleFull;
}

void EHCIAsyncSchedule::deactivate(u32 slot) {
    if (slot == 0 || slot >= kAsyncSlots) return;
    MonGuard g(*mon_);
    if (!links_[slot].used) return;
    const u32 previous = links_[slot].previous, next = links_[slot].next;
    // The removed head keeps its own link, so a controller standing on it still gets back into the
    // ring.
    head(previous)->link = physical(next) | kTypeQueueHead;
    links_[previous].next = next;
    if (next != 0) links_[next].previous = previous;
    // The controller may still hold the unlinked queue head in its cache: only after the
    // async-advance doorbell is answered may the slot be built again.
    if (waitAdvance_) waitAdvance_();
    links_[slot] = Link{};
}

void EHCIAsyncSchedule::configureDefault(u32 flags, u8 hubAddress, u8 hubPort) {
    MonGuard g(*mon_);
    volatile QueueHead* qh = head(0);
    u32 characteristics = qh->characteristics & ~(kQhSpeedMask | kQhControlEndpoint);
    characteristics |= flags & kQhSpeedMask;
    if ((flags & kQhSpeedMask) != kQhHighSpeed) {
        qh->capabilities = (qh->capabilities & ~kQhHubFieldsMask) | (static_cast<u32>(hubPort) + 1) << 23 |
                           static_cast<u32>(hubAddress) << 16;
        characteristics |= kQhControlEndpoint;
    }
    qh->characteristics = characteristics;
}
