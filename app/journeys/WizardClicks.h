#pragma once
// Where a user clicks on the program's page set, for the journeys and the wizard
// benchmark (under the application lock).
#include "runtime/gui/TextList.h"
#include "ui/wizard/WizardPages.h"

// The screen point of row i of the source's or the target's drive list.
inline Point driveRowPoint(WizardPages& pages, bool target, s32 i) {
    const Ref<TextList> list = pages.drivePage(target)->list();
    const Rect r = list->screenBounds();
    const s32 h = list->rowHeight();
    return {r.x + 20, r.y + h * i + h / 2};
}
