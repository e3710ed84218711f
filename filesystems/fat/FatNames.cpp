/*
 * Converts between the text of a file name and the fixed fields of FAT directory records. Reading
 * turns a short record or one long-name piece back into text; writing checks a long name, derives
 * a free short name from it and fills the records. The functions keep no state: the caller
 * supplies the records and, for short names, the test for names already taken. makeShortName
 * yields at most one dot, which putShortName relies on to split base and extension.
 */
#include "filesystems/fat/FatNames.h"

#include <algorithm>
#include <cstring>

namespace {

// Expects upper-cased input, since lower-case letters are not accepted. strchr also matches the
// string's terminator, so a zero byte has to be ruled out separately.
[[nodiscard]] bool keptInShortName(u8 c) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::strchr(".$%-_@~`!(){}^#&", c) != nullptr && c != 0;
}

std::string trimmedRight(const u8* p, size_t n) {
    while (n && p[n - 1] == ' ') --n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

std::string stripLeadingDotsAndBlanks(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == '.' || s[i] == ' ')) ++i;
    return s.substr(i);
}

[[nodiscard]] u32 decimalDigits(u32 v) {
    u32 d = 1;
    while (v >= 10) {
        v /= 10;
        ++d;
    }
    return d;
}

}  // namespace

// Rotates the 8-bit sum right by one before adding each byte, so the order of the bytes matters.
// For 0x41, 0x42 the sum goes 0x41, then 0xA0 + 0x42 = 0xE2.
u8 FatNames::checksum(const u8 name[11]) {
    u8 sum = 0;
    for (int i = 0; i < 11; ++i) sum = u8(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

std::string FatNames::shortText(const FatDirRecord& rec) {
    // The long-name attribute value contains the volume-label bit, so it must be excluded before
    // that bit is tested. The record is packed, so 11 bytes from name run on into ext.
    if ((rec.attr & FatAttr::kLongNameMask) != FatAttr::kLongName && (rec.attr & FatAttr::kVolumeLabel)) {
        return trimmedRight(rec.name, 11);
    }
    size_t n = 0;
    while (n < 8 && rec.name[n] != ' ') ++n;
    std::string text(reinterpret_cast<const char*>(rec.name), n);
    if (!text.empty() && u8(text[0]) == FatMark::kKanjiE5) text[0] = char(FatMark::kDeleted);
    if (rec.ext[0] != ' ') {
        size_t e = 0;
        while (e < 3 && rec.ext[e] != ' ') ++e;
        text += '.';
        text.append(reinterpret_cast<const char*>(rec.ext), e);
    }
    return text;
}

std::string FatNames::longPiece(const FatLongNameRecord& rec) {
    u16 chars[fat::kLongNameChars];
    std::memcpy(chars, rec.chars1, sizeof rec.chars1);
    std::memcpy(chars + 5, rec.chars2, sizeof rec.chars2);
    std::memcpy(chars + 11, rec.chars3, sizeof rec.chars3);
    std::string text;
    for (u16 c : chars) {
        // A piece filled to all 13 characters has no zero; the end of the array stops the loop
        // then.
        if (c == 0) break;
        text += char(c & 0xFF);
    }
    return text;
}

void FatNames::putLongPiece(FatLongNameRecord& rec, const std::string& text, size_t from) {
    u16 chars[fat::kLongNameChars];
    for (u32 i = 0; i < fat::kLongNameChars; ++i) {
        const size_t at = from + i;
        // For a 15-byte text and from = 13, two characters are stored, then one zero, then ten
        // 0xFFFF fillers. A text that ends exactly at the piece's end gets no terminator.
        if (at < text.size()) chars[i] = u8(text[at]);
        else if (at == text.size()) chars[i] = 0x0000;
        else chars[i] = 0xFFFF;
    }
    std::memcpy(rec.chars1, chars, sizeof rec.chars1);
    std::memcpy(rec.chars2, chars + 5, sizeof rec.chars2);
    std::memcpy(rec.chars3, chars + 11, sizeof rec.chars3);
}

bool FatNames::validLongName(std::string_view name) {
    if (name.empty() || name.size() > kMaxLongName || name == "." || name == "..") return false;
    for (char ch : name) {
        const u8 c = u8(ch);
        if (c < 0x20 || std::strchr("\"*/:<>?\\|", c)) return false;
    }
    // A name of nothing but dots and blanks has no short form.
    return name.find_first_not_of(". ") != std::string_view::npos;
}

std::string FatNames::upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(latin1Upper(u8(c)));
    return out;
}

std::string FatNames::makeShortName(std::string_view longName, const std::function<bool(const std::string&)>& taken) {
    const std::string up = upper(longName);
    bool lossy = false;
    std::string kept;
    for (char ch : stripLeadingDotsAndBlanks(up)) {
        const u8 c = u8(ch);
        // Dropped blanks need no lossy mark: the candidate then differs from the upper-cased name,
        // which already forces a numbered tail.
        if (c == ' ') continue;
        if (keptInShortName(c)) {
            kept += ch;
        } else {
            kept += '_';
            lossy = true;
        }
    }
    kept = stripLeadingDotsAndBlanks(kept);
    const size_t firstDot = kept.find('.');
    std::string base = kept.substr(0, std::min<size_t>(firstDot, 8));
    std::string extPart;  // from the dot on
    if (firstDot != std::string::npos) {
        // The base ends at the first dot but the extension starts after the last, so
        // "ARCHIVE.TAR.GZ" gives ARCHIVE and GZ and, the middle part being lost, ends up as
        // "ARCHIV~1.GZ" if that is free.
        const std::string ext = kept.substr(kept.rfind('.') + 1, 3);
        if (!ext.empty()) extPart = "." + ext;
    }
    if (base.empty()) base = "_";
    const std::string candidate = base + extPart;
    if (up == candidate && !lossy && !taken(candidate)) return candidate;
    for (u32 i = 1; i < kMaxTail; ++i) {
        // Leaves room for "~" and the digits within eight characters: tail 10 keeps at most five
        // of the base. Tails stay below kMaxTail, so they have at most six digits and the cut is
        // at least one.
        const size_t cut = std::min<size_t>(base.size(), 7 - decimalDigits(i));
        const std::string name = base.substr(0, cut) + "~" + std::to_string(i) + extPart;
        if (!taken(name)) return name;
    }
    return {};
}

void FatNames::putShortName(FatDirRecord& rec, const std::string& shortName) {
    std::memset(rec.name, ' ', sizeof rec.name);
    std::memset(rec.ext, ' ', sizeof rec.ext);
    const size_t dot = shortName.rfind('.');
    const std::string base = dot == std::string::npos ? shortName : shortName.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : shortName.substr(dot + 1);
    std::memcpy(rec.name, base.data(), std::min<size_t>(base.size(), 8));
    if (ext.size() <= 3) std::memcpy(rec.ext, ext.data(), ext.size());
    // A first byte of 0xE5 would mark the record as deleted; shortText reverses this substitution.
    if (rec.name[0] == FatMark::kDeleted) rec.name[0] = FatMark::kKanjiE5;
}
