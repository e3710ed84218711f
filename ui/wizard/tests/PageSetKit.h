#pragma once
// The page set in a main frame put together as the controller does it (logo,
// information panel, page set), over the selection tests' three drives, with a
// listener that records the page set's requests.
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/gui/Layout.h"
#include "ui/logo/AnimatedLogo.h"
#include "ui/pages/InfoPanel.h"
#include "ui/selection/tests/SelectionTestKit.h"
#include "ui/wizard/WizardPages.h"

namespace pagestest {

class RecordingListener : public PageSetListener {
public:
    std::vector<std::string> calls;
    void nextRequested() override { calls.push_back("next"); }
    void backRequested() override { calls.push_back("back"); }
    void startRequested() override { calls.push_back("start"); }
    void pauseRequested() override { calls.push_back("pause"); }
    void reservedRequest() override { calls.push_back("reserved"); }
    void closeRequested() override { calls.push_back("close"); }
};

// The program's own configuration lines (the panel's header and About) in English.
inline void useProductConfig() {
    std::ifstream in(std::string(QUENDA_SOURCE_DIR) + "/tools/product-config.txt");
    std::stringstream text;
    text << in.rdbuf();
    Config::buildFrom(text.str());
    Resources::load();
}

class PageSetTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        useProductConfig();
        drives = std::make_unique<seltest::ThreeDrives>();
        listener = makeRef<RecordingListener>();
    }
    void TearDown() override {
        {
            AppLock lock;
            if (pages) main->content()->removeAll();
            pages = nullptr;
            panel = nullptr;
            clearLogo();
        }
        drives.reset();
        UiTest::TearDown();
    }

    // The main frame's content as the controller builds it.
    void build(bool hosted = false) {
        AppLock lock;
        const Ref<Comp> desk = main->content();
        desk->removeAll();
        desk->setLayout(VLayout::create(10));
        desk->setInsets(10);
        desk->setBackground(0x06274E);
        pages = WizardPages::create(listener, hosted);
        panel = InfoPanel::create();
        desk->add(createLogo(main));
        desk->add(panel->component());
        desk->add(pages->component());
        panel->highlightStep(0);
        for (u32 i = 0; i < 4; ++i) panel->setHeaderLine(static_cast<int>(i), Config::line(i));
        main->relayout();
    }

    // Shows page n with the given kinds, under the lock.
    void show(s32 n) {
        AppLock lock;
        pages->showPage(n);
        main->relayout();
    }
    void kinds(s32 source, s32 target, bool several = false) {
        AppLock lock;
        pages->setKinds(source, target, several);
    }

    static std::string reference(const std::string& name) {
        return std::string(QUENDA_SOURCE_DIR) + "/ui/wizard/tests/data/" + name;
    }
    void compareScreen(const std::string& name) { testkit::compareScreen(*ui, reference(name)); }

    std::unique_ptr<seltest::ThreeDrives> drives;
    Ref<RecordingListener> listener;
    Ref<WizardPages> pages;
    Ref<InfoPanel> panel;
};

}  // namespace pagestest
