#pragma once
// An empty, transparent component of a fixed size: spacing in layouts.
#include "runtime/gui/Comp.h"

class QRT_API Filler : public Comp {
public:
    static Ref<Filler> create(s32 w, s32 h);

private:
    Filler() = default;
};
