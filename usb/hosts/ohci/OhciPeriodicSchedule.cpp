/*
 * Keeps the EDs for interrupt channels as a tree in one block of physical memory that the
 * controller walks. The node EDs are linked towards the root once, at construction. A channel's ED
 * is later spliced in right behind its node, and removal finds it by walking the chain from there.
 * Activation and removal hold the same monitor, which guards the links, loads and overflow table
 * together.
 */
#include "usb/hosts/ohci/OhciPeriodicSchedule.h"

#include "usb/core/UsbInterfaces.h"

using namespace ohci;

namespace {
constexpr u32 kLevelStarts[] = {0, 32, 48, 56, 60, 62};
constexpr u32 kLevels = sizeof kLevelStarts / sizeof kLevelStarts[0];
constexpr u32 kTwoFrameNodes[] = {60, 61};
// Entry i with its five bits reversed, so entries 16 apart, such as 0 and 16, name sibling leaves
// 0 and 1, whose parent 32 is thus reached every 16 frames.
constexpr u8 kLeafOrder[32] = {0, 16, 8, 24, 4, 20, 12, 28, 2, 18, 10, 26, 6, 22, 14, 30,
                               1, 17, 9, 25, 5, 21, 13, 29, 3, 19, 11, 27, 7, 23, 15, 31};
}  // namespace

Ref<OHCIPeriodicSchedule> OHCIPeriodicSchedule::create(Ref<PMem> block) {
    if (!block || block->size() < kSlots * sizeof(EndpointDescriptor)) return nullptr;
    return Ref<OHCIPeriodicSchedule>(new OHCIPeriodicSchedule(std::move(block)));
}

OHCIPeriodicSchedule::OHCIPeriodicSchedule(Ref<PMem> block) : block_(std::move(block)), mon_(Mon::create()) {
    for (u32& o : overflow_) o = kFreeEntry;
    for (u32 n = 0; n < kTreeNodes; ++n) {
        *ed(n) = EndpointDescriptor{};
        const u32 parent = parentOf(n);
        ed(n)->nextED = parent < kTreeNodes ? edPhysical(parent) : 0;
    }
}

EndpointDescriptor* OHCIPeriodicSchedule::ed(u32 slot) const {
    return reinterpret_cast<EndpointDescriptor*>(block_->address()) + slot;
}

u32 OHCIPeriodicSchedule::leafForEntry(u32 entry) { return kLeafOrder[entry % kLeaves]; }

u32 OHCIPeriodicSchedule::parentOf(u32 node) {
    // Two neighbours share a parent: node 35 gives 48 + 3 / 2 = 49.
    for (u32 l = 0; l + 1 < kLevels; ++l)
        if (node >= kLevelStarts[l] && node < kLevelStarts[l + 1])
            return kLevelStarts[l + 1] + (node - kLevelStarts[l]) / 2;
    return kTreeNodes;  // the root
}

u32 OHCIPeriodicSchedule::nodeOf(u32 slot) const {
    if (slot >= kTreeNodes && slot < kTreeNodes * 2) return slot - kTreeNodes;
    if (slot >= kFirstOverflowSlot && slot < kSlots && overflow_[slot - kFirstOverflowSlot] != kFreeEntry)
        return overflow_[slot - kFirstOverflowSlot];
    return kTreeNodes;
}

s32 OHCIPeriodicSchedule::activate(u8 address, u8 endpoint, u16 maxPacket, u32 speedFlags) {
    MonGuard g(*mon_);
    // The less loaded two-frame node, the first on a tie; past the capacity of both the
    // channel still joins the less loaded one.
    u32 node = kTwoFrameNodes[0];
    if (load_[kTwoFrameNodes[1]] < load_[node]) node = kTwoFrameNodes[1];
    u32 slot = node + kTreeNodes;
    // A node's own slot (60 + 63 = 123) serves only while its load is zero.
    if (load_[node] != 0) {
        u32 i = 0;
        while (i < kOverflow && overflow_[i] != kFreeEntry) ++i;
        if (i == kOverflow) return usbresult::kScheduleFull;
        overflow_[i] = node;
        slot = kFirstOverflowSlot + i;
    }
    EndpointDescriptor* e = ed(slot);
    e->control = (address & kEdAddressMask) | (endpoint & kEdEndpointMask) << kEdEndpointShift | kEdSkip |
                 static_cast<u32>(maxPacket & kEdMpsMask) << kEdMpsShift |
                 (speedFlags == USBDeviceFlags::kLowSpeed ? kEdLowSpeed : 0);
    e->tailP = e->headP = 0;
    // The new ED gets its successor before the node points to it, as the controller may walk the
    // chain meanwhile.
    e->nextED = ed(node)->nextED;
    ed(node)->nextED = edPhysical(slot);
    ++load_[node];
    return static_cast<s32>(slot);
}

void OHCIPeriodicSchedule::deactivate(u32 slot, const std::function<void()>& waitFrame) {
    MonGuard g(*mon_);
    const u32 node = nodeOf(slot);
    if (node >= kTreeNodes) return;
    const u32 target = edPhysical(slot);
    EndpointDescriptor* previous = ed(node);
    for (u32 n = 0; n < kSlots && previous->nextED != target; ++n) {
        const u32 next = previous->nextED;
        // The root's zero link ends the walk here, so removing an unlinked slot leaves the load
        // unchanged.
        if (next < edPhysical(0) || next >= edPhysical(kSlots)) return;  // not in this chain
        previous = ed((next - edPhysical(0)) / 16);
    }
    if (previous->nextED != target) return;
    previous->nextED = ed(slot)->nextED;
    // The controller may still hold the unlinked ED; its link must stay intact until the frame is
    // over.
    if (waitFrame) waitFrame();
    *ed(slot) = EndpointDescriptor{};
    if (slot >= kFirstOverflowSlot) overflow_[slot - kFirstOverflowSlot] = kFreeEntry;
    --load_[node];
}
