#pragma once
// Input steps that most widgets share.
#include "runtime/gui/Comp.h"

namespace WidgetInput {
// For a focus or enable event: repaints c and answers true (the widget's look is all
// that changes).
QRT_API bool lookEvent(Comp& c, const Ref<Event>& e);
// For a press of the first mouse button: c takes the focus, the press is consumed
// and returned; null for any other event.
QRT_API Ref<MouseEv> firstPress(Comp& c, const Ref<Event>& e);
// The event as a key press (not a release); null otherwise.
QRT_API Ref<KeyEv> keyPress(const Ref<Event>& e);
}  // namespace WidgetInput
