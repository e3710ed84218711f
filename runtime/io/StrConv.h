#pragma once
// Number <-> text conversion of the runtime. Hexadecimal digits above 9 are always
// upper case, so names built from numbers (device names, file names) are spelled the
// same by whoever forms or looks them up.
#include <string_view>

#include "runtime/core/String.h"

class QRT_API StrConv {
public:
    // Unsigned number in radix 10 or 16 (no prefix, no leading zeros); null for any
    // other radix.
    static Ref<String> str(u64 v, u32 radix = 10);
    static Ref<String> strSigned(s64 v);
    // Hexadecimal with at least minDigits digits (leading zeros).
    static Ref<String> hex(u64 v, u32 minDigits = 1);

    // Text to number in base 10 or 16 (base 16 accepts a leading "0x"). The whole text
    // must be digits of that base and the value must fit; otherwise the result is 0 and
    // *ok false. No blanks are skipped.
    static u64 num(std::string_view text, u32 base = 10, bool* ok = nullptr);
    static u64 num(const Ref<String>& text, u32 base = 10, bool* ok = nullptr) { return num(sv(text), base, ok); }
    // Decimal with an optional sign.
    static s64 numSigned(std::string_view text, bool* ok = nullptr);
};
