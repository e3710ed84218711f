/*
 * Retargets the partition device elements of a BCD registry hive in memory, in place and without
 * changing any cell's size. Elements are found by walking all bins and cells and comparing size
 * and field values, not by following registry keys. The walk only collects matches, and they are
 * applied once it has reached its end, so a hive found damaged halfway is left as it was.
 */
#include "engine/mbr/BcdHive.h"

#include <climits>

#include "engine/base/Logger.h"
#include "engine/mbr/BcdHiveLayout.h"
#include "runtime/core/Mem.h"

namespace {

struct Match {
    // Byte offset from the start of the hive, not of the bin.
    u32 cell;
    size_t rule;
};

// An old signature or offset of 0 in the rule matches any value, so a rule with both at 0 takes
// every MBR partition element.
[[nodiscard]] bool matches(const BcdDeviceCell& c, const BcdRewrite& r) {
    return c.dataLength == BcdDeviceCell::kDataLength && c.deviceKind == BcdDeviceCell::kKindPartition &&
           c.partitionStyle == BcdDeviceCell::kStyleMbr && (r.oldSignature == 0 || c.diskSignature == r.oldSignature) &&
           (r.oldOffset == 0 || c.partitionOffset == r.oldOffset);
}

void rewrite(BcdDeviceCell& c, const BcdRewrite& r) {
    c.diskSignature = r.newSignature;
    // A new signature of 0 turns the element into a boot device reference. The offset is cleared
    // before the step below, so a non-zero new offset still ends up in the cell, while 0 keeps
    // whatever is there by then.
    if (r.newSignature == 0) {
        c.deviceKind = BcdDeviceCell::kKindBootDevice;
        c.partitionStyle = 0;
        c.partitionOffset = 0;
    }
    if (r.newOffset != 0) c.partitionOffset = r.newOffset;
}

[[nodiscard]] bool damaged(const char* what, u64 at) {
    Logger::line(kLogError, "BCD hive damaged: ", what, " at byte ", at, "; left unchanged");
    return false;
}

// The cells of the bin [bin, binEnd); false when one is damaged.
[[nodiscard]] bool scanBin(const u8* bytes, u32 bin, u32 binEnd, const std::vector<BcdRewrite>& rules, std::vector<Match>& found) {
    u32 at = bin + sizeof(HiveBinHeader);
    while (at < binEnd) {
        if (binEnd - at < sizeof(HiveCellHeader)) return damaged("cell header past the bin", at);
        const s32 raw = s32(le32(bytes + at));
        // INT_MIN has no positive counterpart in 32 bits, so negating it below would overflow.
        if (raw == INT_MIN) return damaged("cell size out of range", at);
        // The sign marks use: a negative size is an allocated cell, a positive one is free. Either
        // way the magnitude is the length, so -40 covers 40 bytes.
        const u32 size = u32(raw < 0 ? -raw : raw);
        // The minimum also guarantees progress: a size of 0 would keep the walk at the same cell
        // forever.
        if (size < kHiveMinCellBytes) return damaged("cell smaller than its header", at);
        if (size > binEnd - at) return damaged("cell past the end of its bin", at);
        if (raw < 0 && size == BcdDeviceCell::kCellBytes) {
            BcdDeviceCell c;
            Mem::copy(&c, bytes + at, sizeof c);
            for (size_t i = 0; i < rules.size(); ++i) {
                if (!matches(c, rules[i])) continue;
                found.push_back(Match{at, i});
                // The first matching rule wins, so specific rules belong before those with
                // wildcards.
                break;
            }
        }
        at += size;
    }
    return true;
}

// Every matching element, or false when the hive is damaged.
[[nodiscard]] bool scanHive(const u8* bytes, u32 length, const std::vector<BcdRewrite>& rules, std::vector<Match>& found) {
    if (!bytes || length < sizeof(HiveBaseBlock) || Mem::compare(bytes, "regf", 4) != 0) {
        Logger::line(kLogError, "BCD file is not a registry hive; left unchanged");
        return false;
    }
    HiveBaseBlock base;
    Mem::copy(&base, bytes, sizeof base);
    u64 end = length;
    // The sum is taken in 64 bits so that a huge size in the header can't wrap. A size of 0 or one
    // reaching past the buffer leaves the buffer's length as the limit.
    if (base.binsDataSize != 0 && u64(kHiveBaseBlockBytes) + base.binsDataSize < end)
        end = u64(kHiveBaseBlockBytes) + base.binsDataSize;
    u64 bin = kHiveBaseBlockBytes;
    while (bin + sizeof(HiveBinHeader) <= end) {
        HiveBinHeader h;
        Mem::copy(&h, bytes + bin, sizeof h);
        // Hive files may carry slack behind their last bin.
        if (Mem::compare(h.signature, "hbin", 4) != 0) break;
        if (h.size < kHiveBinAlignment || h.size % kHiveBinAlignment != 0 || h.size > end - bin)
            return damaged("bin size out of range", bin);
        if (!scanBin(bytes, u32(bin), u32(bin + h.size), rules, found)) return false;
        bin += h.size;
    }
    return true;
}

}  // namespace

HivePatchResult patchHiveElements(u8* bytes, u32 length, const std::vector<BcdRewrite>& rules) {
    std::vector<Match> found;
    if (!scanHive(bytes, length, rules, found)) return HivePatchResult::kDamaged;
    // Rules were matched against the original values, so a cell changed from A to B isn't caught
    // again by a rule from B to A.
    for (const Match& m : found) {
        BcdDeviceCell c;
        Mem::copy(&c, bytes + m.cell, sizeof c);
        rewrite(c, rules[m.rule]);
        Mem::copy(bytes + m.cell, &c, sizeof c);
    }
    return found.empty() ? HivePatchResult::kUnchanged : HivePatchResult::kChanged;
}

[[nodiscard]] bool patchHive(u8* bytes, u32 length, u32 oldSignature, u32 newSignature, u64 oldOffset, u64 newOffset) {
    const std::vector<BcdRewrite> rules{BcdRewrite{oldSignature, newSignature, oldOffset, newOffset}};
    // False covers both a damaged hive and one without a match. Callers that must tell them apart
    // need patchHiveElements.
    return patchHiveElements(bytes, length, rules) == HivePatchResult::kChanged;
}
