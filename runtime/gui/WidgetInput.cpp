/*
 * Filters that cast an event to the wanted type and answer false or null when it does not fit, so
 * a caller can try the next one.
 */
#include "runtime/gui/WidgetInput.h"

namespace WidgetInput {

bool lookEvent(Comp& c, const Ref<Event>& e) {
    if (!FocusEv::cast(e) && !EnableEv::cast(e)) return false;
    c.repaint();
    return true;
}

Ref<MouseEv> firstPress(Comp& c, const Ref<Event>& e) {
    Ref<MouseEv> m = MouseEv::cast(e);
    if (!m || m->type() != MouseEv::Press || m->button() != 0) return nullptr;
    c.requestFocus();
    // A consumed press does not bubble on to the parents of c.
    m->consume();
    return m;
}

Ref<KeyEv> keyPress(const Ref<Event>& e) {
    Ref<KeyEv> k = KeyEv::cast(e);
    return k && k->type() == KeyEv::Pressed ? k : nullptr;
}

}  // namespace WidgetInput
