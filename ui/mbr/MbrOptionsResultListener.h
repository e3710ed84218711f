#pragma once
// The application's answer to the MBR options dialog: skip the fix-up, or run it with
// the record the user edited.
#include "engine/mbr/MbrHelperOptions.h"
#include "runtime/core/Object.h"

class MbrOptionsResultListener : public virtual Object {
public:
    // The user cancelled: the fix-up is skipped and the report follows.
    virtual void cancelled() = 0;
    // Runs MbrHelper::process with the record; winAlert asks for the result message.
    virtual void dialogExecuteMbrHelper(MbrHelperOptions options, bool winAlert) = 0;
};
