#pragma once
// The question before formatting the targets chosen on the image target page, and
// the store where the page leaves them for the application's format start.
#include "runtime/gui/Frame.h"

// The application side: keeps the chosen targets for WizardActions::startFormat.
class FormatTargetStore : public virtual Object {
public:
    // The arrays are the caller's (heap memory); the store takes them over.
    virtual void setFormatTargets(u32* drives, s32* partitions, u32 count) = 0;
};

// Buttons: start (the application's startFormat), cancel.
void confirmFormat(const Ref<Frame>& parent, const u32* drives, const s32* partitions, u32 count);
