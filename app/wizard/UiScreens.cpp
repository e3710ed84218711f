// The program's main-frame pieces: the animated logo, the information panel, the page
// set and the final screen of the wizard's screens.
#include "app/HostMode.h"
#include "app/wizard/UiScreens.h"
#include "ui/logo/AnimatedLogo.h"
#include "ui/pages/FinalScreen.h"
#include "ui/pages/InfoPanel.h"
#include "ui/wizard/WizardPages.h"

namespace {

// Adapts the concrete InfoPanel to the interface the wizard works with, one call to one call. The
// view shares ownership of the panel, so the panel lives at least as long as the view.
class InfoPanelView : public InfoPanelInt {
public:
    // The panel must not be null: the methods below use it without a test.
    explicit InfoPanelView(Ref<InfoPanel> panel) : panel_(std::move(panel)) {}
    Ref<Comp> component() override { return panel_->component(); }
    void stepEntered(s32 step) override { panel_->stepEntered(step); }
    void setKinds(s32 source, s32 target) override { panel_->setKinds(source, target); }
    void clearKinds() override { panel_->clearKinds(); }
    // The texts arrive by value and are moved on, here and in the other setters, so the view keeps
    // no reference to them.
    void setSourceImage(Ref<String> disk, Ref<String> partition, Ref<String> image) override {
        panel_->setSourceImage(std::move(disk), std::move(partition), std::move(image));
    }
    void setSourcePartition(Ref<String> disk, Ref<String> partition) override {
        panel_->setSourcePartition(std::move(disk), std::move(partition));
    }
    void setSourceDisk(Ref<String> text) override { panel_->setSourceDisk(std::move(text)); }
    void clearSource() override { panel_->clearSource(); }
    void setSourceImageOnly(Ref<String> text) override { panel_->setSourceImageOnly(std::move(text)); }
    void setTargetImage(Ref<String> disk, Ref<String> partition, Ref<String> image) override {
        panel_->setTargetImage(std::move(disk), std::move(partition), std::move(image));
    }
    void setTargetPartition(Ref<String> disk, Ref<String> partition) override {
        panel_->setTargetPartition(std::move(disk), std::move(partition));
    }
    void setTargetDisk(Ref<String> text) override { panel_->setTargetDisk(std::move(text)); }
    void clearTarget() override { panel_->clearTarget(); }
    void setTargetImageOnly(Ref<String> text) override { panel_->setTargetImageOnly(std::move(text)); }
    void clearOptions() override { panel_->clearOptions(); }
    void setOptions(Ref<String> text) override { panel_->setOptions(std::move(text)); }
    void highlightStep(s32 step) override { panel_->highlightStep(step); }
    void setHeaderLine(s32 i, Ref<String> text) override { panel_->setHeaderLine(i, std::move(text)); }

private:
    Ref<InfoPanel> panel_;
};

// Makes the main-frame pieces on request; the final screen is the one piece it also holds on to.
class ProgramScreens : public WizardScreens {
public:
    Ref<Comp> createLogo(const Ref<Frame>& frame) override { return ::createLogo(frame); }
    // Each call builds a new panel with a new view around it, so a caller that wants to keep
    // updating one panel must keep the view it got.
    Ref<InfoPanelInt> createInfoPanel() override { return makeRef<InfoPanelView>(InfoPanel::create()); }
    Ref<WizardPagesInt> createPages(Ref<PageSetListener> listener) override {
        // The host mode is read when the pages are created and passed in as a plain flag.
        return WizardPages::create(std::move(listener), isW32Host());
    }
    Ref<Comp> createFinalScreen() override {
        // Only the component is returned, so the member holds the FinalScreen object behind it. A
        // second call replaces it and drops this reference to the earlier screen.
        finalScreen_ = FinalScreen::create();
        return finalScreen_->component();
    }

private:
    // Null until createFinalScreen has run.
    Ref<FinalScreen> finalScreen_;
};

}  // namespace

// Each call gives a separate factory with its own final screen, so the caller should keep the one
// whose final screen is in use.
Ref<WizardScreens> programScreens() { return makeRef<ProgramScreens>(); }
