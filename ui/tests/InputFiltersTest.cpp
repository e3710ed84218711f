// The input filters as one table of bytes in and out.
#include <gtest/gtest.h>

#include "ui/widgets/InputFilters.h"

namespace {

// Sends single bytes through the input filters and compares what accept() returns: the byte to
// use, possibly changed, or 0 for a refusal. The first test checks chosen bytes against every
// filter, and the second runs the file name filter over all 256 values, so that a byte absent from
// the table cannot slip through.
TEST(InputFilters, AnswerEachByteAsTheTableSays) {
    Ref<InputFilter> dec = NumberInputFilter::create(10);
    Ref<InputFilter> hex = NumberInputFilter::create(16);
    Ref<InputFilter> oct = NumberInputFilter::create(8);
    Ref<InputFilter> name = FileNameInputFilter::create();
    Ref<InputFilter> pass = PassInputFilter::create();
    struct Case {
        u8 in;
        // PassInputFilter has no column because it must return each byte unchanged.
        u8 dec, hex, oct, name;
    };
    // Base 16 accepts small letters but returns capitals, so 'a' gives 'A' while 'g' gives 0. Base
    // 8 stops at '7'.
    const Case cases[] = {
        {'0', '0', '0', '0', '0'},  {'7', '7', '7', '7', '7'},  {'8', '8', '8', 0, '8'},   {'9', '9', '9', 0, '9'},
        {'a', 0, 'A', 0, 'a'},      {'c', 0, 'C', 0, 'c'},      {'f', 0, 'F', 0, 'f'},     {'g', 0, 0, 0, 'g'},
        {'A', 0, 'A', 0, 'A'},      {'F', 0, 'F', 0, 'F'},      {'G', 0, 0, 0, 'G'},       {'z', 0, 0, 0, 'z'},
        {'Z', 0, 0, 0, 'Z'},        {'-', 0, 0, 0, '-'},        {' ', 0, 0, 0, 0},         {'.', 0, 0, 0, 0},
        {'~', 0, 0, 0, '~'},        {'@', 0, 0, 0, '@'},        {'!', 0, 0, 0, '!'},       {'#', 0, 0, 0, '#'},
        {'$', 0, 0, 0, '$'},        {'%', 0, 0, 0, '%'},        {'&', 0, 0, 0, '&'},       {'\'', 0, 0, 0, '\''},
        {'(', 0, 0, 0, '('},        {')', 0, 0, 0, ')'},        {'^', 0, 0, 0, '^'},       {'_', 0, 0, 0, '_'},
        {'`', 0, 0, 0, '`'},        {'{', 0, 0, 0, '{'},        {'}', 0, 0, 0, '}'},       {'"', 0, 0, 0, 0},
        {'*', 0, 0, 0, 0},          {'+', 0, 0, 0, 0},          {',', 0, 0, 0, 0},         {'/', 0, 0, 0, 0},
        {':', 0, 0, 0, 0},          {';', 0, 0, 0, 0},          {'<', 0, 0, 0, 0},         {'=', 0, 0, 0, 0},
        {'>', 0, 0, 0, 0},          {'?', 0, 0, 0, 0},          {'[', 0, 0, 0, 0},         {'\\', 0, 0, 0, 0},
        {']', 0, 0, 0, 0},          {'|', 0, 0, 0, 0},          {0x7F, 0, 0, 0, 0},        {0x00, 0, 0, 0, 0},
        {0x09, 0, 0, 0, 0},         {0x1F, 0, 0, 0, 0},         {0x80, 0, 0, 0, 0x80},     {0xE4, 0, 0, 0, 0xE4},
        {0xFF, 0, 0, 0, 0xFF},
    };
    for (const Case& c : cases) {
        // Without the cast to int the byte would be printed as a character.
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int(c.in));
        EXPECT_EQ(dec->accept(c.in), c.dec);
        EXPECT_EQ(hex->accept(c.in), c.hex);
        EXPECT_EQ(oct->accept(c.in), c.oct);
        EXPECT_EQ(name->accept(c.in), c.name);
        EXPECT_EQ(pass->accept(c.in), c.in);
    }
}

TEST(InputFilters, TheFileNameFilterTakesExactlyItsSet) {
    // Every byte once: what it passes is the documented set and nothing else.
    Ref<InputFilter> name = FileNameInputFilter::create();
    u32 passed = 0;
    for (u32 b = 0; b < 256; ++b) passed += name->accept(static_cast<u8>(b)) != 0;
    // Ten digits, two sets of 26 letters, 16 punctuation marks and the 128 bytes from 0x80 up: 206
    // in all.
    EXPECT_EQ(passed, 10u + 26u + 26u + 16u + 128u);
}

}  // namespace
