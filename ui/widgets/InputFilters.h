#pragma once
// Filters that decide which typed characters an input field takes: the character to
// insert, or 0 to refuse it. Characters are single bytes of the fonts' 8-bit set.
#include "runtime/gui/InputFld.h"

class InputFilter : public InputFldFilter {};

// Digits of a radix up to 16; lower-case letters are answered in upper case.
class NumberInputFilter : public InputFilter {
public:
    static Ref<NumberInputFilter> create(u32 radix);
    u8 accept(u8 ch) override;
    u32 radix() const noexcept { return radix_; }

private:
    explicit NumberInputFilter(u32 radix) : radix_(radix) {}
    u32 radix_;
};

// Takes every byte unchanged.
class PassInputFilter : public InputFilter {
public:
    static Ref<PassInputFilter> create();
    u8 accept(u8 ch) override { return ch; }
};

// Takes what a file name of an image may hold: letters, digits, ! # $ % & ' ( ) - @
// ^ _ ` { } ~ and every byte from 0x80 up.
class FileNameInputFilter : public InputFilter {
public:
    static Ref<FileNameInputFilter> create();
    u8 accept(u8 ch) override;
};
