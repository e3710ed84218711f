#pragma once
// What the image header, its stream descriptors and their filters share: each writes
// itself to and reads itself from the header file's byte stream.
#include "runtime/io/Stream.h"

class ContainerItem : public virtual Object {
public:
    [[nodiscard]] virtual bool write(const Ref<OutStrm>& out) = 0;
    [[nodiscard]] virtual bool read(const Ref<InStrm>& in) = 0;
};
