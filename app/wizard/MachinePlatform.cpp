// The wizard's machine: the runtime's host mode, commands and keyboard maps, and the
// program-wide drive registry.
#include "app/DriveRegistry.h"
#include "app/HostMode.h"
#include "app/HostVolumes.h"
#include "app/Language.h"
#include "app/wizard/PowerOffThread.h"
#include "app/wizard/WizardPlatform.h"
#include "runtime/core/Sys.h"
#include "runtime/gui/Keyboard.h"
#include "runtime/winhost/W32Binary.h"

namespace {

// Keeps no state: each call goes straight to the runtime, so two instances give the same answers.
class MachinePlatform : public WizardPlatform {
public:
    bool isHosted() override { return isW32Host(); }
    bool isWindowServer() override { return W32Binary::isWindowServer(); }
    u64 command(u32 code) override { return Sys::command(code); }
    Ref<String> languageCode() override { return uiLanguageCode(); }
    bool loadKeyboardMap(std::string_view name) override { return Keyboard::loadMap(name); }
    // The leading :: selects the free function; without it the name would find this member, which
    // would call itself without end. No close action is passed, so the watcher falls back to
    // asking the application object.
    void startPowerOffThread() override { ::startPowerOffThread(); }
    // The end: the host withdraws its drives and the shadow copies are released.
    void stopHostDrives() override { stopW32BlockDevAdmin(); }
    // A null on either side answers false before anything is dereferenced, so two missing disks do
    // not count as the same disk.
    bool sameDisk(const Ref<Disk>& a, const Ref<Disk>& b) override { return a && b && a->sameDisk(b); }
};

class RegistryDrives : public WizardDrives {
public:
    bool isReady() override { return DriveRegistry::isReady(); }
    void startDetection() override { DriveRegistry::startDetection(); }
    void requestRescan() override { DriveRegistry::requestRescan(); }
    void reset() override { DriveRegistry::reset(); }
    u32 count() override { return DriveRegistry::count(); }
    Ref<Disk> get(s32 index) override {
        // The sign is tested before the cast, because -1 as u32 would be 4294967295. With a count
        // of 3, indexes 0 to 2 reach the registry, while -1 and 3 give null.
        if (index < 0 || static_cast<u32>(index) >= DriveRegistry::count()) return nullptr;
        return DriveRegistry::get(static_cast<u32>(index));
    }
};

}  // namespace

Ref<WizardPlatform> WizardPlatform::machine() { return makeRef<MachinePlatform>(); }
Ref<WizardDrives> WizardDrives::registry() { return makeRef<RegistryDrives>(); }
