#pragma once
// What the wizard controller uses of the machine besides the screens: the host mode,
// system commands, the keyboard map, the power-off watcher, and the drive registry.
// machine() and registry() are the real ones; tests put recording fakes in their place.
#include <string_view>

#include "disk/Disk.h"
#include "ui/dialogs/ControllerInterfaces.h"

class WizardApp;

class WizardPlatform : public virtual Object {
public:
    static Ref<WizardPlatform> machine();

    // Hosted on Windows (runtime information word 40).
    virtual bool isHosted() = 0;
    // Hosted, and the host runs the program as its window server.
    virtual bool isWindowServer() = 0;
    virtual u64 command(u32 code) = 0;
    // The user-interface language code.
    virtual Ref<String> languageCode() = 0;
    // Loads the embedded keyboard map of that name; false when it cannot.
    virtual bool loadKeyboardMap(std::string_view name) = 0;
    // Hosted: starts the thread that turns the host's close request into the close path.
    virtual void startPowerOffThread() = 0;
    // Hosted: stops the Windows block-device administration at the program's end.
    virtual void stopHostDrives() = 0;
    // Both drives lie on one physical disk (hosted).
    virtual bool sameDisk(const Ref<Disk>& a, const Ref<Disk>& b) = 0;
};

// The drive registry as the controller sees it.
class WizardDrives : public DriveReadiness {
public:
    static Ref<WizardDrives> registry();

    virtual void startDetection() = 0;
    virtual void requestRescan() = 0;
    virtual void reset() = 0;
    virtual u32 count() = 0;
    // Null for an index past the end.
    virtual Ref<Disk> get(s32 index) = 0;
};
