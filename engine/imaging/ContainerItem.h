#pragma once
// What the image header, its stream descriptors and their filters share: each writes
// itself to and reads itself from the header file's byte stream.
#include "runtime/io/Stream.h"

class ContainerItem : public virtual Object {
public:
    virtual bool write(const Ref<OutStrm>& out) = 0;
    virtual bool read(const Ref<InStrm>& in) = 0;
};
