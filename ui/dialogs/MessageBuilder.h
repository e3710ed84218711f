#pragma once
// Builds one message dialog in the fixed order every message dialog follows: the
// router, the listener slot, the dialog in its slot, the style, the body lines, the
// buttons (1 first), the router as listener, show. The report and the MBR question
// first close an open pause question, so that none is left over at the end of a copy.
#include "app/TextIds.h"
#include "ui/dialogs/DialogSlots.h"

// Flags of the toolkit dialog: message dialogs are centred over the parent (0x4);
// the report, the details and the start-wait dialog use 1.
constexpr u32 kMessageFlags = 5;
constexpr u32 kPlainDialogFlags = 1;

class MessageBuilder {
public:
    // Steps 1 to 3: the dialog with the title over parent, in the slot of id; listener
    // (may be null: the application answers) is kept for the router.
    MessageBuilder(DialogId id, const Ref<Frame>& parent, Ref<String> title, u32 flags,
                   Ref<CopyFlowListener> listener = nullptr);
    MessageBuilder(DialogId id, const Ref<Frame>& parent, TextId title, u32 flags,
                   Ref<CopyFlowListener> listener = nullptr);
    // A dialog that the application answers, created with or without its style icon.
    MessageBuilder(DialogId id, const Ref<Frame>& parent, TextId title, u32 flags, bool withIcon);

    MessageBuilder& style(u32 style);
    // Body lines: plain, bold, an empty line, a line in a font and colour, a component.
    MessageBuilder& line(TextId text);
    MessageBuilder& line(Ref<String> text);
    MessageBuilder& bold(TextId text);
    MessageBuilder& bold(Ref<String> text);
    MessageBuilder& empty();
    MessageBuilder& coloured(Ref<String> text, Ref<WinFont> font, u32 colour);
    MessageBuilder& add(const Ref<Comp>& comp);
    MessageBuilder& button(TextId text);
    MessageBuilder& button(Ref<String> text);

    const Ref<StdDialog>& dialog() const noexcept { return dialog_; }
    // Steps 7 and 8: registers the router and shows the dialog.
    Ref<StdDialog> show();

private:
    Ref<StdDialog> dialog_;
};
