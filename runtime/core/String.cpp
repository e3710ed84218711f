/*
 * Builds, searches, folds and converts byte strings. Operations that change text work on a local
 * copy or view and wrap the result in a new object, so a string can be shared without copying.
 * Number parsing is done by two free functions, the signed one resting on the unsigned one, and
 * the member conversions turn their failure into 0 plus a flag.
 */
#include "runtime/core/String.h"

#include <cstring>

u8 latin1Upper(u8 c) noexcept {
    // Upper and lower case lie 32 apart, in ASCII and in Latin-1 alike: 0xE9 becomes 0xC9.
    if (c >= 'a' && c <= 'z') return c - 32;
    // Latin-1 lower-case letters 0xE0-0xFE except the division sign 0xF7.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
    // 0xDF and 0xFF end up here unchanged, as their capital forms are not in Latin-1.
    return c;
}

u8 latin1Lower(u8 c) noexcept {
    if (c >= 'A' && c <= 'Z') return c + 32;
    // 0xD7 is the multiplication sign, which has no lower case.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    return c;
}

Ref<String> String::create(std::string_view bytes) { return Ref<String>(new String(std::string(bytes))); }
// Null gives an empty string. The text ends at its first zero byte, unlike in the two forms that
// carry a length.
Ref<String> String::create(const char* text) { return create(std::string_view(text ? text : "")); }
Ref<String> String::create(const u8* bytes, size_t n) {
    return create(std::string_view(reinterpret_cast<const char*>(bytes), n));
}

Ref<String> String::fromU64(u64 v) { return create(std::to_string(v)); }
Ref<String> String::fromS64(s64 v) { return create(std::to_string(v)); }

Ref<String> String::fromHex(u64 v, u32 minDigits, bool lowerHex) {
    const char* digits = lowerHex ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string out;
    // The body runs at least once, so 0 gives one digit. 0x1F with minDigits 4 grows as F, 1F,
    // then 001F.
    do {
        out.insert(out.begin(), digits[v & 15]);
        v >>= 4;
    } while (v);
    while (out.size() < minDigits) out.insert(out.begin(), '0');
    return create(out);
}

u8 String::at(size_t i) const {
    if (i >= s_.size()) fatalInvariant("String index past the end");
    return static_cast<u8>(s_[i]);
}

// A null other counts as empty, so the result equals this string.
Ref<String> String::concat(const Ref<String>& other) const { return concat(sv(other)); }
Ref<String> String::concat(std::string_view other) const {
    std::string r = s_;
    r.append(other);
    return create(r);
}

Ref<String> String::substring(size_t start, size_t count) const {
    // substr throws for a start past the end, so that case is answered first.
    if (start >= s_.size()) return create();
    return create(std::string_view(s_).substr(start, count));
}

s64 String::indexOf(std::string_view what, size_t from) const noexcept {
    size_t p = s_.find(what, from);
    return p == std::string::npos ? -1 : static_cast<s64>(p);
}
s64 String::indexOf(u8 c, size_t from) const noexcept {
    size_t p = s_.find(static_cast<char>(c), from);
    return p == std::string::npos ? -1 : static_cast<s64>(p);
}
s64 String::lastIndexOf(u8 c) const noexcept {
    size_t p = s_.rfind(static_cast<char>(c));
    return p == std::string::npos ? -1 : static_cast<s64>(p);
}
bool String::startsWith(std::string_view p) const noexcept { return s_.size() >= p.size() && s_.compare(0, p.size(), p) == 0; }
bool String::endsWith(std::string_view p) const noexcept {
    // The size test must come first, or the subtraction would wrap around for a suffix longer than
    // the string.
    return s_.size() >= p.size() && s_.compare(s_.size() - p.size(), p.size(), p) == 0;
}

Ref<String> String::toUpper() const {
    std::string r = s_;
    for (char& c : r) c = static_cast<char>(latin1Upper(static_cast<u8>(c)));
    return create(r);
}
Ref<String> String::toLower() const {
    std::string r = s_;
    for (char& c : r) c = static_cast<char>(latin1Lower(static_cast<u8>(c)));
    return create(r);
}
Ref<String> String::trimmed() const {
    size_t b = 0, e = s_.size();
    while (b < e && (s_[b] == ' ' || s_[b] == '\t' || s_[b] == '\r' || s_[b] == '\n')) ++b;
    while (e > b && (s_[e - 1] == ' ' || s_[e - 1] == '\t' || s_[e - 1] == '\r' || s_[e - 1] == '\n')) --e;
    // For text that is all blanks b meets e, and the view is empty.
    return create(std::string_view(s_).substr(b, e - b));
}

bool String::equalsIgnoreCase(std::string_view o) const noexcept {
    if (o.size() != s_.size()) return false;
    for (size_t i = 0; i < o.size(); ++i)
        if (latin1Lower(static_cast<u8>(s_[i])) != latin1Lower(static_cast<u8>(o[i]))) return false;
    return true;
}

int String::compare(std::string_view o) const noexcept {
    size_t n = std::min(o.size(), s_.size());
    int r = n ? std::memcmp(s_.data(), o.data(), n) : 0;
    if (r) return r;
    // With equal common bytes the shorter string sorts first: "ab" comes before "abc".
    return s_.size() < o.size() ? -1 : (s_.size() > o.size() ? 1 : 0);
}

bool parseU64(std::string_view s, u64& out, bool hex) noexcept {
    // A bare "0x" is too short to lose its prefix and then fails on the x.
    if (hex && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
    if (s.empty()) return false;
    u64 v = 0;
    const u64 base = hex ? 16 : 10;
    for (char ch : s) {
        u64 d;
        if (ch >= '0' && ch <= '9') d = ch - '0';
        else if (hex && ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
        else if (hex && ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
        else return false;
        // Tests before multiplying, so v never wraps: after 1844674407370955161 a last digit 5
        // gives exactly UINT64_MAX, while 6 is refused. On failure out keeps its old value.
        if (v > (UINT64_MAX - d) / base) return false;
        v = v * base + d;
    }
    out = v;
    return true;
}

bool parseS64(std::string_view s, s64& out) noexcept {
    bool neg = !s.empty() && s[0] == '-';
    // Just one sign is taken off; a second one, or nothing after it, makes parseU64 fail.
    if (neg || (!s.empty() && s[0] == '+')) s.remove_prefix(1);
    u64 v;
    if (!parseU64(s, v, false)) return false;
    if (neg) {
        if (v > static_cast<u64>(INT64_MAX) + 1) return false;
        // 9223372036854775808 has no positive s64 form to negate, so INT64_MIN is set directly.
        out = v == static_cast<u64>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<s64>(v);
    } else {
        if (v > static_cast<u64>(INT64_MAX)) return false;
        out = static_cast<s64>(v);
    }
    return true;
}

u64 String::toU64(bool* ok, bool hex) const noexcept {
    u64 v = 0;
    bool good = parseU64(s_, v, hex);
    if (ok) *ok = good;
    // A failed parse and the text "0" both give 0; only ok tells them apart.
    return good ? v : 0;
}

s64 String::toS64(bool* ok) const noexcept {
    s64 v = 0;
    bool good = parseS64(s_, v);
    if (ok) *ok = good;
    return good ? v : 0;
}
