#pragma once
// The options the options page does not show: the fast and rescue modes, options 4 to
// 8 and the block-device options of the source drive (9 to 15) and of the target
// drives (17 to 23). Each check box is the option itself, so a change counts at once;
// the window has no OK or Cancel and closing it keeps every state. The hosted options
// 7 and 8 exist natively too; they are only not placed in the window.
#include <array>

#include "runtime/gui/Frame.h"
#include "ui/widgets/WrapCheckButton.h"

class AdvancedOptionsDialog : public EventListener {
public:
    static constexpr u32 kText = 0x000000, kDisabledText = 0x808080;
    static constexpr u32 kBackground = 0xFFFFE1;
    static constexpr u32 kWindowStyle = 7;
    static constexpr s32 kColumnGap = 20;
    static constexpr s32 kInsets = 10;
    // Check-box texts wider than this wrap onto further lines.
    static constexpr u32 kWrapWidth = 150;

    // hosted places options 7 and 8 in the general column.
    static Ref<AdvancedOptionsDialog> create(bool hosted);
    ~AdvancedOptionsDialog() override;

    // Creates the window over parent on the first call, then shows it.
    void show(const Ref<Frame>& parent);
    // Hides the window; it keeps its content for the next show.
    void close();

    // Ids 0, 1, 4 to 15 and 17 to 23; any other id is ignored and reads 0 (false).
    void setOption(u32 id, u32 value);
    u32 getOption(u32 id) const;
    bool isOptionEnabled(u32 id) const;
    void setOptionEnabled(u32 id, bool enabled);

    // Dialog events, Escape and the window's close notification close it.
    void onEvent(const Ref<Event>& e) override;

    // For the options page and the tests: the content, the window (null until the
    // first show) and the check box of an id (null for ids the dialog does not hold).
    const Ref<Comp>& content() const noexcept { return content_; }
    const Ref<Dialog>& window() const noexcept { return window_; }
    Ref<WrapCheckButton> box(u32 id) const;

private:
    static constexpr u32 kIds = 24;
    AdvancedOptionsDialog() = default;
    void buildUi(bool hosted);
    Ref<Comp> column(u32 heading, std::initializer_list<u32> ids);

    std::array<Ref<WrapCheckButton>, kIds> boxes_;
    Ref<Comp> content_;
    Ref<Dialog> window_;
    Ref<EventListener> events_;
};
