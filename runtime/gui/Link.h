#pragma once
// An underlined text that stands for a command: a click on it (press and release over
// the link with the first button), or Enter or Select while it has the focus, sends an
// ActionEv carrying the command to its listeners.
#include "runtime/gui/Label.h"

class QRT_API Link : public Label {
public:
    static constexpr u32 kColour = 0x1A4FA0, kHoverColour = 0x3070D0;
    static Ref<Link> create(Ref<String> text, Ref<String> cmd, Ref<WinFont> font = nullptr);
    const Ref<String>& cmd() const noexcept { return cmd_; }

protected:
    void paintComponent(Graphics& g) override;
    void handleEvent(const Ref<Event>& e) override;

private:
    Link() = default;
    void fire();
    Ref<String> cmd_;
    bool armed_ = false, hover_ = false;
};
