#pragma once
// Formatted printing onto a CharWriter: text, characters, numbers, hex, bool, end of
// line. Every operation returns the printer, so calls chain:
//     out->print("size = ").print(n).eol();
// A printer made with the protected constructor has no writer and does nothing, not even
// format its numbers: the base of printers that discard their input.
#include <string_view>

#include "runtime/io/CharWriter.h"

class QRT_API CharPrinter : public virtual Object {
public:
    // Null when writer is null.
    static Ref<CharPrinter> create(Ref<CharWriter> writer);

    CharPrinter& print(std::string_view text);
    CharPrinter& print(const char* text) { return print(text ? std::string_view(text) : std::string_view()); }
    // A null string prints nothing.
    CharPrinter& print(const Ref<String>& text) { return print(sv(text)); }
    CharPrinter& printChar(char c) { return print(std::string_view(&c, 1)); }
    // Decimal numbers.
    CharPrinter& print(s32 v) { return print(static_cast<s64>(v)); }
    CharPrinter& print(u32 v) { return print(static_cast<u64>(v)); }
    CharPrinter& print(s64 v);
    CharPrinter& print(u64 v);
    // Hexadecimal, upper-case digits, at least minDigits of them, no prefix.
    CharPrinter& printHex(u64 v, u32 minDigits = 1);
    // "true" or "false".
    CharPrinter& printBool(bool v) { return print(v ? std::string_view("true") : std::string_view("false")); }
    // Ends the line ("\n"); the whole line then reaches the stream at once.
    CharPrinter& eol() { return printChar('\n'); }
    // Sends the calling thread's unfinished line.
    void flush();

    const Ref<CharWriter>& writer() const noexcept { return writer_; }

protected:
    CharPrinter() = default;

private:
    explicit CharPrinter(Ref<CharWriter> writer) : writer_(std::move(writer)) {}
    Ref<CharWriter> writer_;
};
