#pragma once
// The token splitter the host information is parsed with.
#include "runtime/core/Object.h"
#include "runtime/core/String.h"

// One text that nextToken consumes piece by piece.
class StringHolder : public virtual Object {
public:
    static Ref<StringHolder> create(Ref<String> text) {
        Ref<StringHolder> h = makeRef<StringHolder>();
        h->text = std::move(text);
        return h;
    }
    Ref<String> text;
};

// The text before the first separator, leaving the rest in the holder; the whole text
// (the holder then holds null) when there is no separator; null when the holder or its
// text is null or empty.
[[nodiscard]] Ref<String> nextToken(const Ref<StringHolder>& holder, char separator);
