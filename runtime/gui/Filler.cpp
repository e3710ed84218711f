/*
 * Makes a fixed-size spacer that is marked as not focusable.
 */
#include "runtime/gui/Filler.h"

Ref<Filler> Filler::create(s32 w, s32 h) {
    Ref<Filler> f(new Filler);
    f->setPreferredSize({w, h});
    f->setFocusable(false);
    return f;
}
