#pragma once
// Shared helpers of the wizard's tests: the toolkit on the headless display with the
// virtual clock, the program's resources in a chosen language, a 640 x 480 main
// window, screenshots compared with the references in tests/data, and recording
// fakes of the controller's interfaces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/Config.h"
#include "app/Resources.h"
#include "runtime/gui/Container.h"
#include "runtime/gui/Layout.h"
#include "runtime/gui/Png.h"
#include "runtime/gui/UiDriver.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/ScreenCompare.h"
#include "runtime/testkit/TempDir.h"
#include "ui/dialogs/ControllerInterfaces.h"
#include "ui/dialogs/DialogSlots.h"
#include "ui/dialogs/StartWait.h"
#include "ui/help/HelpViewer.h"

namespace uitest {

// The word of configuration line 12 that picks each language.
inline const char* languageWord(const std::string& code) {
    if (code == "en") return "English version";
    if (code == "it") return "versione italian";
    if (code == "pt") return "Portugues";
    return "Deutsche Ausgabe";
}

// Loads the resources with the user-interface language code.
inline void useLanguage(const std::string& code) {
    std::string config;
    for (int i = 0; i < 12; ++i) config += "line\n";
    config += languageWord(code);
    config += "\n";
    Config::buildFrom(config);
    Resources::load();
}

inline std::string text(TextId id) {
    const Ref<String> s = uiText(id);
    return s ? s->str() : std::string("<missing>");
}

// Every call that reaches a fake, in order, as "operation(arguments)".
struct CallLog {
    std::vector<std::string> calls;
    // For each call: whether the watched dialog was still shown when it came.
    std::vector<bool> watchedShown;
    Ref<StdDialog> watched;
    void add(std::string call) {
        calls.push_back(std::move(call));
        watchedShown.push_back(watched && watched->isShown());
    }
};

class FakeApp : public WizardActions {
public:
    FakeApp(std::string who, CallLog* log) : who_(std::move(who)), log_(log) {}
    void startConfirmed(bool s, bool t) override { rec("startConfirmed(" + b(s) + "," + b(t) + ")"); }
    void abort() override { rec("abort"); }
    void resume() override { rec("resume"); }
    void abortPostCopy() override { rec("abortPostCopy"); }
    void resumePostCopy() override { rec("resumePostCopy"); }
    void showReport() override {
        rec("showReport");
        if (onShowReport) onShowReport();
    }
    void restart() override { rec("restart"); }
    void end() override { rec("end"); }
    void afterCopy() override { rec("afterCopy"); }
    void removeMediaThenAfterCopy() override { rec("removeMediaThenAfterCopy"); }
    void mbrStep(bool r, bool m) override { rec("mbrStep(" + b(r) + "," + b(m) + ")"); }
    void setupCopy() override { rec("setupCopy"); }
    void answerPause(bool r) override { rec("answerPause(" + b(r) + ")"); }
    void finishCopy() override { rec("finishCopy"); }
    void setResize(bool r, Ref<AreaInfoList> a) override { rec("setResize(" + b(r) + "," + (a ? "list" : "null") + ")"); }
    void wipeTargets(bool w) override { rec("wipeTargets(" + b(w) + ")"); }
    void startFormat() override { rec("startFormat"); }
    void showDetails(const Ref<Frame>& parent) override {
        rec("showDetails");
        detailsParent = parent;
        if (onShowDetails) onShowDetails(parent);
    }

    Ref<Frame> detailsParent;
    std::function<void()> onShowReport;
    std::function<void(const Ref<Frame>&)> onShowDetails;

private:
    static std::string b(bool v) { return v ? "1" : "0"; }
    void rec(const std::string& call) { log_->add(who_ + "." + call); }
    std::string who_;
    CallLog* log_;
};

class FakeLogo : public LogoRunControl {
public:
    explicit FakeLogo(CallLog* log) : log_(log) {}
    void setRunning(bool r) override { log_->add(std::string("logo.setRunning(") + (r ? "1" : "0") + ")"); }

private:
    CallLog* log_;
};

// The toolkit, English resources, a main window and the fakes; everything the
// wizard's process-wide slots hold is released after each test.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        useLanguage("en");
        ui = UiDriver::start();
        AppLock lock;
        main = Frame::create(str("Vantora"), 1);
        main->setBounds({0, 0, 640, 480});
        Ref<Container> desk = Container::create(1, 0x306090);
        main->setContent(desk);
        main->show();
        app = makeRef<FakeApp>("app", &log);
        DialogSlots::setApplication(app);
        DialogSlots::setLogo(makeRef<FakeLogo>(&log));
    }
    void TearDown() override {
        {
            AppLock lock;
            DialogSlots::clear();
            clearStartWait();
            clearHelpViewer();
        }
        ui->stop();
        Config::build();
        Resources::setTexts({});
    }

    static std::string reference(const std::string& name) {
        return std::string(QUENDA_SOURCE_DIR) + "/ui/tests/data/" + name;
    }

    // Puts a page's root on the desk with the wizard's margins (the caller holds the
    // application lock).
    void placePage(const Ref<Container>& root) {
        Ref<Comp> desk = main->content();
        desk->setLayout(VLayout::create());
        desk->setInsets({10, 11, 10, 11});
        desk->add(root);
        desk->relayout();
    }

    // The screen against the stored reference (see testkit::compareScreen).
    void compareScreen(const std::string& name) { testkit::compareScreen(*ui, reference(name)); }

    Ref<UiDriver> ui;
    Ref<Frame> main;
    CallLog log;
    Ref<FakeApp> app;
};

}  // namespace uitest
