/*
 * Keeps a tree of queue heads in one block of descriptor memory and links interrupt channels into
 * it. The interval picks a tree level, the least loaded node there takes the channel, and the
 * channel's queue head goes in between that node and whatever the node linked to. The slot number
 * that activate returns is the handle for head, nodeOf and deactivate. Loads, overflow entries and
 * channel links change under one monitor, which takeSlot and unlink expect their caller to hold.
 */
#include "usb/hosts/ehci/EhciPeriodicSchedule.h"

#include <cstring>

#include "runtime/core/Clock.h"
#include "usb/core/UsbInterfaces.h"

using namespace ehci;

namespace {
// First node of each level, leaves first: the widths are 32, 16, 8, 4, 2 and 1, so node 62 is the
// root.
constexpr u32 kLevelStart[] = {0, 32, 48, 56, 60, 62};
constexpr u32 kLevels = 6;
}  // namespace

EHCIPeriodicSchedule::EHCIPeriodicSchedule(Ref<PMem> memory)
    : memory_(std::move(memory)), base_(static_cast<u32>(memory_->physical())) {
    std::memset(memory_->address(), 0, kPeriodicSlots * sizeof(QueueHead));
    for (u32& e : overflow_) e = kFree;
    for (u32 n = 0; n < kNodes; ++n) {
        volatile QueueHead* qh = head(n);
        qh->nextQtd = kTerminate;
        qh->alternateQtd = kTerminate;
        // Leaf 0 leads through 32, 48, 56 and 60 to the root 62, whose terminate bit ends the
        // chain.
        qh->link = n == kNodes - 1 ? (kTerminate | kTypeQueueHead) : (physical(parentOf(n)) | kTypeQueueHead);
    }
}

volatile QueueHead* EHCIPeriodicSchedule::head(u32 slot) const {
    return reinterpret_cast<volatile QueueHead*>(memory_->address() + slot * sizeof(QueueHead));
}

u32 EHCIPeriodicSchedule::parentOf(u32 node) {
    for (u32 l = 0; l + 1 < kLevels; ++l)
        if (node >= kLevelStart[l] && node < kLevelStart[l + 1])
            return kLevelStart[l + 1] + (node - kLevelStart[l]) / 2;
    return kNodes;  // the root has none
}

void EHCIPeriodicSchedule::levelFor(u32 interval, u32& first, u32& count) {
    u32 e = 0;
    // Rounds down to a power of two, at most 32 frames, so a channel is not polled less often than
    // asked: 10 gives e = 3, the 8 nodes from 48 on.
    for (u32 v = interval == 0 ? 1 : interval; v > 1; v >>= 1) ++e;
    if (e > 5) e = 5;
    count = 1u << e;
    first = kLevelStart[kLevels - 1 - e];
}

u32 EHCIPeriodicSchedule::load(u32 node) {
    MonGuard g(*mon_);
    return node < kNodes ? load_[node] : 0;
}

u32 EHCIPeriodicSchedule::nodeOf(u32 slot) {
    MonGuard g(*mon_);
    if (slot >= kFirstChannelSlot && slot < kFirstChannelSlot + kNodes) return slot - kFirstChannelSlot;
    if (slot >= kFirstOverflowSlot && slot < kFirstOverflowSlot + kOverflowEntries) {
        const u32 n = overflow_[slot - kFirstOverflowSlot];
        return n == kFree ? kNodes : n;
    }
    return kNodes;
}

s32 EHCIPeriodicSchedule::takeSlot(u32 node) {
    // Load 0 means that no channel is left on the node, overflow ones included, so its own slot is
    // free.
    if (load_[node] == 0) return static_cast<s32>(node + kFirstChannelSlot);
    for (u32 i = 0; i < kOverflowEntries; ++i) {
        if (overflow_[i] != kFree) continue;
        overflow_[i] = node;
        return static_cast<s32>(kFirstOverflowSlot + i);
    }
    return usbresult::kScheduleFull;
}

s32 EHCIPeriodicSchedule::activate(u32 interval, u8 address, u8 endpoint, u16 maxPacket, u32 flags, u8 hubAddress,
                                   u8 hubPort) {
    MonGuard g(*mon_);
    u32 first = 0, count = 0;
    levelFor(interval, first, count);
    u32 node = kNodes;
    for (u32 n = first; n < first + count; ++n) {
        if (load_[n] >= kMaxLoad) continue;
        if (node == kNodes || load_[n] < load_[node]) node = n;
        if (load_[n] == 0) break;
    }
    if (node == kNodes) return usbresult::kScheduleFull;  // every node of the level is full
    const s32 slot = takeSlot(node);
    if (slot < 0) return slot;
    ++load_[node];
    volatile QueueHead* qh = head(static_cast<u32>(slot));
    u32 characteristics = static_cast<u32>(maxPacket) << 16 | kQhToggleFromQtd | static_cast<u32>(endpoint) << 8 |
                          (address & 0x7Fu) | (flags & kQhSpeedMask);
    // Below high speed, hub address 2 and hubPort 0 give 0x4082FE01: the port field counts from 1,
    // the start split goes in microframe 0 and the complete splits in 1 to 7.
    u32 capabilities = kQhOnePerMicroframe | kQhSMask0;
    if ((flags & kQhSpeedMask) == kQhHighSpeed)
        characteristics |= kQhNakReload8;
    else
        capabilities |= static_cast<u32>(hubAddress) << 16 | (static_cast<u32>(hubPort) + 1) << 23 | kQhCMask1to7;
    qh->characteristics = characteristics;
    qh->capabilities = capabilities;
    qh->currentQtd = 0;
    qh->nextQtd = kTerminate;
    qh->alternateQtd = kTerminate;
    qh->token = 0;
    for (u32 i = 0; i < 5; ++i) {
        qh->buffer[i] = 0;
        qh->bufferHigh[i] = 0;
    }
    // The new head gets its successor before the node points to it, so a controller walking the
    // list meets a whole chain at either moment.
    qh->link = head(node)->link;
    head(node)->link = physical(static_cast<u32>(slot)) | kTypeQueueHead;
    return slot;
}

void EHCIPeriodicSchedule::unlink(u32 node, u32 slot) {
    const u32 target = physical(slot);
    volatile QueueHead* at = head(node);
    for (u32 steps = 0; steps < kPeriodicSlots; ++steps) {
        const u32 link = at->link & ~0x1Fu;
        if (link == target) {
            at->link = head(slot)->link;
            return;
        }
        if (link < physical(kFirstChannelSlot) || link >= physical(kPeriodicSlots)) return;  // reached the tree
        at = head((link - base_) / sizeof(QueueHead));
    }
}

void EHCIPeriodicSchedule::deactivate(u32 slot) {
    MonGuard g(*mon_);
    u32 node = kNodes;
    if (slot >= kFirstChannelSlot && slot < kFirstChannelSlot + kNodes) {
        node = slot - kFirstChannelSlot;
    } else if (slot >= kFirstOverflowSlot && slot < kFirstOverflowSlot + kOverflowEntries) {
        node = overflow_[slot - kFirstOverflowSlot];
        overflow_[slot - kFirstOverflowSlot] = kFree;
    }
    // A free overflow entry reads as kFree, so a second deactivate of such a slot ends here and
    // leaves the load alone.
    if (node >= kNodes) return;
    unlink(node, slot);
    volatile QueueHead* qh = head(slot);
    qh->link = 0;
    qh->characteristics = 0;
    qh->capabilities = 0;
    if (load_[node] > 0) --load_[node];
    // The monitor stays held through the sleep, so activate cannot hand the slot out again before
    // it ends.
    Clock::sleepMs(1);
}
