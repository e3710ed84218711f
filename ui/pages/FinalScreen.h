#pragma once
// What the main frame shows once the user has quit: three fixed texts. Shift together
// with Ctrl and the key R (or i) sends the runtime's system command 0x4000.
#include "runtime/gui/Comp.h"
#include "ui/pages/SystemCommands.h"

class FinalScreen : public EventListener {
public:
    static constexpr u32 kCommand = 0x4000;
    static constexpr u32 kTextColour = 0xFFFFFF;

    static Ref<FinalScreen> create(Ref<SystemCommands> commands = SystemCommands::runtime());

    Ref<Comp> component() const { return root_; }
    void onKey(const Ref<Event>& e);
    // The key rule itself, for the screen and for its root's listener.
    static void handleKey(SystemCommands& commands, const Ref<Event>& e);
    void onEvent(const Ref<Event>& e) override { onKey(e); }

private:
    FinalScreen() = default;
    void build();

    Ref<Comp> root_;
    Ref<SystemCommands> commands_;
};
