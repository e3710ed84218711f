/*
 * Factories that turn a widget's new state into the kind of an event; ListFldEv gets its row after
 * construction, since its constructor takes only the kind.
 */
#include "runtime/gui/WidgetEv.h"

Ref<CheckButtonEv> CheckButtonEv::create(bool checked) {
    return Ref<CheckButtonEv>(new CheckButtonEv(checked ? Checked : Unchecked));
}

Ref<RadioButtonEv> RadioButtonEv::create(bool selected) {
    return Ref<RadioButtonEv>(new RadioButtonEv(selected ? Selected : Deselected));
}

Ref<ListFldEv> ListFldEv::create(u32 kind, s32 row) {
    Ref<ListFldEv> e(new ListFldEv(kind));
    e->row_ = row;
    return e;
}

Ref<InputFldEv> InputFldEv::create() { return Ref<InputFldEv>(new InputFldEv); }
