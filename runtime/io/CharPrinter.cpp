/*
 * Turns numbers into text with StrConv and passes each piece to the CharWriter, which does the
 * line holding. create() refuses a null writer, so a null writer_ comes from the protected
 * constructor, and the output methods test for it before formatting.
 */
#include "runtime/io/CharPrinter.h"

#include "runtime/io/StrConv.h"

Ref<CharPrinter> CharPrinter::create(Ref<CharWriter> writer) {
    if (!writer) return nullptr;
    return Ref<CharPrinter>(new CharPrinter(std::move(writer)));
}

CharPrinter& CharPrinter::print(std::string_view text) {
    if (writer_) writer_->write(text);
    return *this;
}

CharPrinter& CharPrinter::print(s64 v) {
    if (writer_) writer_->write(sv(StrConv::strSigned(v)));
    return *this;
}

CharPrinter& CharPrinter::print(u64 v) {
    if (writer_) writer_->write(sv(StrConv::str(v)));
    return *this;
}

CharPrinter& CharPrinter::printHex(u64 v, u32 minDigits) {
    if (writer_) writer_->write(sv(StrConv::hex(v, minDigits)));
    return *this;
}

void CharPrinter::flush() {
    if (writer_) writer_->flush();
}
