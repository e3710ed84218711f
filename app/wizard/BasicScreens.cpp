/*
 * Builds the plain look of the wizard from runtime widgets. The page area and the panel each own a
 * root made by the same helper, a rounded box in shared colours that differs only in height, while
 * the logo and the final screen are built anew on each call from the common resource set. Objects
 * are handed out as Ref.
 */
#include "app/wizard/BasicScreens.h"

#include "app/Resources.h"
#include "runtime/gui/App.h"
#include "runtime/gui/Container.h"
#include "runtime/gui/ImageField.h"
#include "runtime/gui/Label.h"
#include "runtime/gui/Layout.h"

namespace {

constexpr u32 kBoxColour = 0x306090;
constexpr u32 kBoxFrame = 0xFFFFFF;
constexpr s32 kBoxRadius = 12;
constexpr s32 kPanelHeight = 110;
constexpr s32 kPagesHeight = 250;

// The width follows the screen, 20 units less than its full width; only the height varies between
// callers.
Ref<Comp> box(s32 height) {
    const Ref<Container> c = Container::create(1, kBoxColour, kBoxFrame, kBoxRadius);
    c->setPreferredSize({App::kScreenW - 20, height});
    return c;
}

}  // namespace

BasicPages::BasicPages() : root_(box(kPagesHeight)) {}
Ref<BasicPages> BasicPages::create() { return Ref<BasicPages>(new BasicPages()); }

BasicPanel::BasicPanel() : root_(box(kPanelHeight)) {}
Ref<BasicPanel> BasicPanel::create() { return Ref<BasicPanel>(new BasicPanel()); }

Ref<WizardScreens> BasicScreens::create() { return makeRef<BasicScreens>(); }

Ref<Comp> BasicScreens::createLogo(const Ref<Frame>&) {
    const Ref<ImageField> logo = ImageField::create(Resources::get().logo);
    return logo;
}

Ref<Comp> BasicScreens::createFinalScreen() {
    const Ref<Comp> root = Comp::create();
    root->setLayout(VLayout::create(2));
    const ResourceSet& r = Resources::get();
    root->add(Label::create(uiText(TXT_FINAL_TITLE), r.titleFont, kBoxFrame));
    root->add(Label::create(uiText(TXT_FINAL_LINE_1), r.boldFont, kBoxFrame));
    root->add(Label::create(uiText(TXT_FINAL_LINE_2), r.boldFont, kBoxFrame));
    return root;
}
