#pragma once
// Short (8.3) names, long-name pieces and their checksum.
#include <functional>
#include <string>

#include "filesystems/fat/FatLayout.h"
#include "runtime/core/String.h"

class FatNames {
public:
    static constexpr u32 kMaxLongName = 255;
    static constexpr u32 kMaxTail = 999999;

    // Checksum of the 11 name bytes that every long-name entry of the name carries.
    [[nodiscard]] static u8 checksum(const u8 name[11]);
    // The text of a short entry: base, then "." and the extension when there is one;
    // a leading 0x05 stands for 0xE5. Volume labels: the 11 bytes without trailing blanks.
    static std::string shortText(const FatDirRecord& rec);
    // The 13 characters of a long-name entry (low bytes), cut at the first zero.
    static std::string longPiece(const FatLongNameRecord& rec);
    // Fills the characters of a long-name entry from text[from, from + 13).
    static void putLongPiece(FatLongNameRecord& rec, const std::string& text, size_t from);
    // Whether a name may be stored as a long name: 1..255 bytes, not "." or "..", and
    // no control characters or bytes the directory format reserves ("*/:<>?\|).
    [[nodiscard]] static bool validLongName(std::string_view name);
    // The short name for a long name in a directory; taken(name) tells whether the
    // directory already holds an entry of that name. Empty when no free tail remains.
    static std::string makeShortName(std::string_view longName, const std::function<bool(const std::string&)>& taken);
    // The blank-padded name and extension fields of a short name.
    static void putShortName(FatDirRecord& rec, const std::string& shortName);
    static std::string upper(std::string_view s);
};
