#pragma once
// Text lines from a byte stream (a File, an EmbFile, bytes in memory).
//
// A line ends at LF or CRLF; the ending is not part of the line. A CR not followed by LF
// stays in the line. The text after the last line ending is a last line of its own when
// it is not empty, so "a\nb" and "a\nb\n" both give the lines "a" and "b".
#include <string>

#include "runtime/io/Stream.h"

class QRT_API CharReader : public virtual Object {
public:
    // Null when in is null.
    static Ref<CharReader> create(Ref<InStrm> in);
    // The next line; null at the end of the input.
    Ref<String> readLine();

private:
    explicit CharReader(Ref<InStrm> in) : in_(std::move(in)) {}
    bool fill();

    Ref<InStrm> in_;
    std::string buf_;
    size_t pos_ = 0;
    bool ended_ = false;
};
