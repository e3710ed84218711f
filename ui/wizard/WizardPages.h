#pragma once
// The lower part of the main frame: a box with a header row (page icon, title, help and
// close buttons), the page now shown, and a bar of three buttons (Back, the action
// button of the copy screen, Next). It owns every page of the five steps and is the
// controller's only way to them:
//   0 copy type, 1 source and 2 target (a disk, partition or image page by the kind
//   chosen on page 0), 3 options, 4 copy screen.
// The six selection pages (disk, partition and image, each for the source and the
// target side) are made at the first entry into page 1 and kept until reset(); the
// image pages are set back at every entry into page 1. Buttons and the keys help (2),
// About (5) and Escape (1) become requests on the controller's PageSetListener.
#include <array>

#include "app/DriveInfoJob.h"
#include "app/Resources.h"
#include "runtime/gui/Button.h"
#include "runtime/gui/Container.h"
#include "runtime/gui/ImageField.h"
#include "runtime/gui/Label.h"
#include "runtime/gui/StdDialog.h"
#include "runtime/gui/TextButton.h"
#include "ui/dialogs/ControllerInterfaces.h"
#include "ui/image/ImageSelectPage.h"
#include "ui/options/OptionsPage.h"
#include "ui/pages/CopyScreen.h"
#include "ui/pages/CopyTypePage.h"
#include "ui/selection/DriveListView.h"
#include "ui/selection/PartitionSelectPage.h"
#include "ui/wizard/WizardPagesInt.h"

class WizardPages : public WizardPagesInt, public EventListener, public PageChangeListener, public DriveInfoListener {
public:
    static constexpr u32 kBoxColour = 0x306090, kBoxFrame = 0xFFFFFF;
    static constexpr s32 kBoxRadius = 12;
    static constexpr u32 kHeaderText = 0xFFFFFF;

    // hosted: the options page places the hosted options, and the target image page
    // forbids nothing.
    static Ref<WizardPages> create(Ref<PageSetListener> listener, bool hosted);
    ~WizardPages() override;

    Ref<Comp> component() override { return root_; }
    s32 currentPage() override { return page_; }
    void showPage(s32 n) override;
    void setKinds(s32 source, s32 target, bool several) override;
    void chosenKinds(s32* source, s32* target) override;

    s32 sourceIndex() override { return sideIndex(false); }
    void setSourceIndex(s32 i) override { setSideIndex(false, i); }
    s32 sourcePartitionIndex() override { return sidePartitionIndex(false); }
    void setSourcePartitionIndex(s32 p) override { setSidePartitionIndex(false, p); }
    s32 targetIndex() override { return sideIndex(true); }
    void setTargetIndex(s32 i) override { setSideIndex(true, i); }
    s32 targetPartitionIndex() override { return sidePartitionIndex(true); }
    void setTargetPartitionIndex(s32 p) override { setSidePartitionIndex(true, p); }
    std::vector<u32> targetDrives() override;
    std::vector<s32> targetPartitions() override;

    Ref<String> sourceImageName() override;
    bool sourceImageReady() override;
    Ref<ImageDescriptor> sourceImage() override;
    Ref<String> targetImageName() override;
    bool targetRawImage() override;
    bool targetImageOption() override;
    bool targetImageReady() override;
    bool imageTargetCheck(const Ref<BlockDev>& medium, s32* reason) override;
    void startImageEstimate(const Ref<BlockDev>& medium) override;

    u32 isOptionSet(u32 id) override { return optionsPage_->getOption(id); }
    void setOption(u32 id, u32 value) override { optionsPage_->setOption(id, value); }
    void setOptionEnabled(s32 id, bool enabled) override;
    bool isOptionEnabled(s32 id) override;
    void setSourceWindow(u64 first, u64 last) override { optionsPage_->setSourceWindow(first, last); }
    void sourceWindow(u64* first, u64* last) override { optionsPage_->getSourceWindow(first, last); }
    void setTargetWindow(u64 first, u64 last) override { optionsPage_->setTargetWindow(first, last); }
    void targetWindow(u64* first, u64* last) override { optionsPage_->getTargetWindow(first, last); }

    void setProgressText(s32 cell, Ref<String> text) override { copyScreen_->setCellText(cell, std::move(text)); }
    void setProgressNumber(s32 cell, u64 value) override { copyScreen_->setCellNumber(cell, value); }
    void clearProgressCell(s32 cell) override { copyScreen_->clearCell(cell); }
    void setProgressPercent(u32 percent) override { copyScreen_->setPercent(percent); }
    void clearProgressPercent() override { copyScreen_->clearPercent(); }
    bool isCopyShownRunning() override { return copyScreen_->isRunning(); }
    void showCopyRunning() override;
    void holdProgress() override;
    void resumeProgress() override;
    void showCopyStopped() override;
    void setCopyStatus(Ref<String> text) override { copyScreen_->setStatus(std::move(text)); }
    bool isRunAnimation() override { return copyScreen_->isAnimating(); }
    void setRunAnimation(bool on) override { copyScreen_->setAnimating(on); }

    void reset() override;
    bool sourceShowVolumes() override;
    void setSourceShowVolumes(bool on) override;
    bool targetShowVolumes() override;
    void setTargetShowVolumes(bool on) override;
    bool sourceShowPartitions() override;
    void setSourceShowPartitions(bool on) override;
    bool targetShowPartitions() override;
    void setTargetShowPartitions(bool on) override;

    // The help page of the page now shown, and opening it.
    Ref<String> helpTopic();
    void helpFile();

    // Button and key events of the box.
    void onEvent(const Ref<Event>& e) override;
    // A selection page's selection changed.
    void pageChanged() override;
    // The image-size estimate is there (called under the application lock).
    void estimateDone() override;

    // The estimate's computation (the engine's unless a test gives another).
    void setEstimator(DriveInfoJob::Estimator estimator) { estimator_ = std::move(estimator); }

    // Widgets and pages, for the tests.
    const Ref<TextButton>& backButton() const noexcept { return backButton_; }
    const Ref<TextButton>& actionButton() const noexcept { return actionButton_; }
    const Ref<TextButton>& nextButton() const noexcept { return nextButton_; }
    const Ref<ImageButton>& helpButton() const noexcept { return helpButton_; }
    const Ref<ImageButton>& closeButton() const noexcept { return closeButton_; }
    const Ref<Label>& title() const noexcept { return title_; }
    const Ref<ImageField>& pageIcon() const noexcept { return pageIcon_; }
    const Ref<CopyTypePage>& copyTypePage() const noexcept { return copyTypePage_; }
    const Ref<OptionsPage>& optionsPage() const noexcept { return optionsPage_; }
    const Ref<CopyScreen>& copyScreen() const noexcept { return copyScreen_; }
    const Ref<DriveListView>& drivePage(bool target) const noexcept { return drivePages_[target]; }
    const Ref<PartitionSelectPage>& partitionPage(bool target) const noexcept { return partitionPages_[target]; }
    const Ref<ImageSelectPage>& imagePage(bool target) const noexcept { return imagePages_[target]; }
    const Ref<StdDialog>& waitDialog() const noexcept { return waitDialog_; }
    bool pauseAsked() const noexcept { return pauseAsked_; }

private:
    WizardPages(Ref<PageSetListener> listener, bool hosted);
    void buildLayout();
    Ref<Comp> buildHeader();
    Ref<Comp> buildPageHolder();
    Ref<Container> buildButtonBar();
    Ref<ImageButton> roundButton(const ButtonImages& images);

    s32 kindOf(bool target) const;
    // The selection page of a side for its kind, as its root component; null when it
    // does not exist.
    Ref<Comp> selectionComponent(bool target) const;
    // The Next-enable query of the shown selection page of a side.
    bool selectionReady(bool target) const;
    void createSelectionPages();
    void forbidSourceOnTarget();
    void showHeader(TextId title, const Ref<Image>& icon);
    // Gives the box the focus unless something in it has it, so its keys reach it.
    void keepKeys();

    s32 sideIndex(bool target) const;
    // The drive of a side's selection; -1 for none or while its page does not exist.
    s32 sideIndexOrNone(bool target) const;
    void setSideIndex(bool target, s32 i);
    s32 sidePartitionIndex(bool target) const;
    void setSidePartitionIndex(bool target, s32 p);
    Ref<Frame> parentFrame() const;

    Ref<TextButton> backButton_, actionButton_, nextButton_;
    Ref<ImageButton> helpButton_, closeButton_;
    Ref<Label> title_;
    Ref<ImageField> pageIcon_;
    Ref<Container> root_;
    Ref<Comp> header_, pageHolder_;
    Ref<Container> buttonBar_;
    Ref<CopyTypePage> copyTypePage_;
    // [0] source side, [1] target side.
    std::array<Ref<DriveListView>, 2> drivePages_;
    std::array<Ref<PartitionSelectPage>, 2> partitionPages_;
    std::array<Ref<ImageSelectPage>, 2> imagePages_;
    Ref<OptionsPage> optionsPage_;
    Ref<CopyScreen> copyScreen_;
    s32 page_ = 0;
    Ref<PageSetListener> listener_;
    Ref<StdDialog> waitDialog_;
    Ref<DriveInfoJob> estimateJob_;
    Ref<BlockDev> estimateMedium_;
    bool pauseAsked_ = false;
    bool hosted_ = false;
    DriveInfoJob::Estimator estimator_ = DriveInfoJob::engineEstimate;
    Ref<EventListener> events_;
};
