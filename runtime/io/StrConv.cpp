/*
 * Thin layer over the String factories and the parse helpers: it adds the radix check and makes
 * every failed parse come out as 0.
 */
#include "runtime/io/StrConv.h"

Ref<String> StrConv::str(u64 v, u32 radix) {
    if (radix == 10) return String::fromU64(v);
    if (radix == 16) return String::fromHex(v);
    return nullptr;
}

Ref<String> StrConv::strSigned(s64 v) { return String::fromS64(v); }

Ref<String> StrConv::hex(u64 v, u32 minDigits) { return String::fromHex(v, minDigits); }

u64 StrConv::num(std::string_view text, u32 base, bool* ok) {
    u64 v = 0;
    // The base is tested first, so parseU64 is not called for a base such as 7.
    const bool good = (base == 10 || base == 16) && parseU64(text, v, base == 16);
    if (ok) *ok = good;
    return good ? v : 0;
}

s64 StrConv::numSigned(std::string_view text, bool* ok) {
    s64 v = 0;
    const bool good = parseS64(text, v);
    if (ok) *ok = good;
    return good ? v : 0;
}
