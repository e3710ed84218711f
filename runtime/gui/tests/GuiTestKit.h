#pragma once
// Shared helpers of the toolkit's tests: a fixture with the headless display and the
// virtual clock, and a listener that records what reaches it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/gui/Container.h"
#include "runtime/gui/UiDriver.h"

struct Seen {
    std::string who;
    std::string what;  // "mouse", "key", "focus", "active", "close", "timer", "dialog", "enable"
    u32 type = 0;
    s32 x = 0, y = 0;
    u32 code = 0;
    u8 ch = 0;
};

class Recorder : public EventListener {
public:
    Recorder(std::string who, std::vector<Seen>* log, bool consumeKeys = false, bool consumeMouse = false)
        : who_(std::move(who)), log_(log), consumeKeys_(consumeKeys), consumeMouse_(consumeMouse) {}
    void onEvent(const Ref<Event>& e) override {
        Seen s;
        s.who = who_;
        s.type = e->type();
        if (Ref<MouseEv> m = MouseEv::cast(e)) {
            s.what = "mouse";
            s.x = m->x();
            s.y = m->y();
            if (consumeMouse_) m->consume();
        } else if (Ref<KeyEv> k = KeyEv::cast(e)) {
            s.what = "key";
            s.code = k->code();
            s.ch = k->ch();
            if (consumeKeys_) k->consume();
        } else if (FocusEv::cast(e)) {
            s.what = "focus";
        } else if (ActiveEv::cast(e)) {
            s.what = "active";
        } else if (CloseEv::cast(e)) {
            s.what = "close";
        } else if (TimerEv::cast(e)) {
            s.what = "timer";
        } else if (Ref<DialogEv> d = DialogEv::cast(e)) {
            s.what = "dialog";
            s.code = d->button();
        } else if (EnableEv::cast(e)) {
            s.what = "enable";
        } else {
            s.what = "other";
        }
        log_->push_back(s);
    }

private:
    std::string who_;
    std::vector<Seen>* log_;
    bool consumeKeys_, consumeMouse_;
};

// Only the entries of one kind.
inline std::vector<Seen> only(const std::vector<Seen>& log, const std::string& what) {
    std::vector<Seen> out;
    for (const auto& s : log)
        if (s.what == what) out.push_back(s);
    return out;
}

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override { ui = UiDriver::start(); }
    void TearDown() override { ui->stop(); }

    // A shown window at r holding content (colour fills it), plain or decorated.
    Ref<Frame> window(const Rect& r, u32 colour, const char* title = "Window", u32 style = 1) {
        AppLock lock;
        Ref<Frame> f = Frame::create(str(title), style);
        f->setBounds(r);
        Ref<Container> c = Container::create(1, colour);
        f->setContent(c);
        f->show();
        return f;
    }

    Ref<UiDriver> ui;
};
