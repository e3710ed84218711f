#pragma once
// The runtime's immutable 8-bit (Latin-1) byte string. Every byte value, 0 included,
// survives; c_str() is always terminated for convenience.
#include <string>
#include <string_view>

#include "runtime/core/Object.h"

class QRT_API String : public virtual Object {
public:
    static Ref<String> create(std::string_view bytes = {});
    static Ref<String> create(const char* text);
    static Ref<String> create(const u8* bytes, size_t n);
    // Number to text. Hex letters are upper case unless lowerHex is set.
    static Ref<String> fromU64(u64 v);
    static Ref<String> fromS64(s64 v);
    static Ref<String> fromHex(u64 v, u32 minDigits = 1, bool lowerHex = false);

    size_t length() const noexcept { return s_.size(); }
    bool empty() const noexcept { return s_.empty(); }
    // Byte at i; an index past the end ends the program.
    u8 at(size_t i) const;
    const char* c_str() const noexcept { return s_.c_str(); }
    const u8* bytes() const noexcept { return reinterpret_cast<const u8*>(s_.data()); }
    std::string_view view() const noexcept { return s_; }
    const std::string& str() const noexcept { return s_; }

    Ref<String> concat(const Ref<String>& other) const;
    Ref<String> concat(std::string_view other) const;
    // Bytes [start, start+count), clipped at the end.
    Ref<String> substring(size_t start, size_t count = std::string_view::npos) const;
    // Position of the first occurrence at or after from, or -1.
    s64 indexOf(std::string_view what, size_t from = 0) const noexcept;
    s64 indexOf(u8 c, size_t from = 0) const noexcept;
    s64 lastIndexOf(u8 c) const noexcept;
    bool startsWith(std::string_view prefix) const noexcept;
    bool endsWith(std::string_view suffix) const noexcept;
    // Case-folded copies (ASCII and Latin-1 letters).
    Ref<String> toUpper() const;
    Ref<String> toLower() const;
    Ref<String> trimmed() const;

    bool equals(std::string_view other) const noexcept { return s_ == other; }
    bool equals(const Ref<String>& other) const noexcept { return other && s_ == other->s_; }
    bool equalsIgnoreCase(std::string_view other) const noexcept;
    // <0, 0, >0 by unsigned byte order.
    int compare(std::string_view other) const noexcept;

    // Text to number: decimal (optional leading '-' for the signed form) or, with
    // hex = true, hexadecimal with an optional "0x". ok receives whether the whole
    // text was a number that fits.
    u64 toU64(bool* ok = nullptr, bool hex = false) const noexcept;
    s64 toS64(bool* ok = nullptr) const noexcept;

private:
    explicit String(std::string s) : s_(std::move(s)) {}
    std::string s_;
};

// Helpers for the common cases.
inline Ref<String> str(std::string_view s) { return String::create(s); }
// Bytes of a possibly null string ("" for null).
inline std::string_view sv(const Ref<String>& s) { return s ? s->view() : std::string_view{}; }

// Latin-1 case folding of one byte.
QRT_API u8 latin1Upper(u8 c) noexcept;
QRT_API u8 latin1Lower(u8 c) noexcept;
// Text-number conversion on plain byte views (used by String and StrConv).
QRT_API bool parseU64(std::string_view s, u64& out, bool hex) noexcept;
QRT_API bool parseS64(std::string_view s, s64& out) noexcept;
