/*
 * Judges typed bytes by fixed ranges, independent of any locale. The number filter turns a byte
 * into a digit value and compares that with its radix; the file name filter looks for it among the
 * permitted characters.
 */
#include "ui/widgets/InputFilters.h"

#include <string_view>

Ref<NumberInputFilter> NumberInputFilter::create(u32 radix) { return Ref<NumberInputFilter>(new NumberInputFilter(radix)); }

u8 NumberInputFilter::accept(u8 ch) {
    u32 value = 0;
    u8 out = ch;
    if (ch >= '0' && ch <= '9') {
        value = ch - 0x30u;
    } else if (ch >= 'a' && ch <= 'f') {
        // 'a' is 0x61, so this gives 10; taking 0x20 off below gives 'A'.
        value = ch - 0x57u;
        out = static_cast<u8>(ch - 0x20);
    } else if (ch >= 'A' && ch <= 'F') {
        value = ch - 0x37u;
    } else {
        return 0;
    }
    // With radix 8, '7' passes and '8' yields 0.
    return value < radix_ ? out : 0;
}

Ref<PassInputFilter> PassInputFilter::create() { return makeRef<PassInputFilter>(); }

Ref<FileNameInputFilter> FileNameInputFilter::create() { return makeRef<FileNameInputFilter>(); }

u8 FileNameInputFilter::accept(u8 ch) {
    constexpr std::string_view kMarks = "!#$%&'()-@^_`{}~";
    const bool alnum = (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
    if (alnum || ch >= 0x80 || kMarks.find(static_cast<char>(ch)) != std::string_view::npos) return ch;
    return 0;
}
