/*
 * Reads the resources on every call and keeps no font itself, so the result can change once the
 * resources have been loaded.
 */
#include "ui/widgets/UiFonts.h"

#include "app/Resources.h"

namespace UiFonts {

Ref<WinFont> normal() {
    const Ref<WinFont>& f = Resources::get().normalFont;
    return f ? f : WinFont::normal();
}

Ref<WinFont> bold() {
    const Ref<WinFont>& f = Resources::get().boldFont;
    return f ? f : WinFont::bold();
}

Ref<WinFont> title() {
    const Ref<WinFont>& f = Resources::get().titleFont;
    return f ? f : WinFont::create("vtr_b13.fnt");
}

}  // namespace UiFonts
