/*
 * Folds units through a table and compares names unit by unit, first folded and then, for names
 * that are equal that way, by their raw units.
 */
#include "filesystems/ntfs/driver/UpCaseTable.h"

UpCaseTable::UpCaseTable() : table_(256) {
    for (u32 c = 0; c < 256; ++c) {
        // 0xF7 is the division sign, and the capital of 0xFF lies outside Latin-1, so both map to
        // themselves.
        const bool lower = (c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7);
        table_[c] = u16(lower ? c - 0x20 : c);
    }
}

UpCaseTable::UpCaseTable(std::vector<u16> units) : table_(std::move(units)) {}

int UpCaseTable::compareIgnoringCase(const u16* a, u32 na, const u16* b, u32 nb) const {
    const u32 n = na < nb ? na : nb;
    for (u32 i = 0; i < n; ++i) {
        const u16 x = upper(a[i]), y = upper(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return na == nb ? 0 : na < nb ? -1 : 1;
}

int UpCaseTable::compare(const u16* a, u32 na, const u16* b, u32 nb) const {
    const int folded = compareIgnoringCase(a, na, b, nb);
    if (folded != 0) return folded;
    const u32 n = na < nb ? na : nb;
    for (u32 i = 0; i < n; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    // Equal folded names have equal lengths, so no length check is left to do.
    return 0;
}
