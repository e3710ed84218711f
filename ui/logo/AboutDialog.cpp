/*
 * Builds the About message from numbered configuration lines, shows it, then sets the registered
 * logo control running. Lines tested with present appear even when their text is empty; those
 * tested with filled are dropped.
 */
#include "ui/logo/AboutDialog.h"

#include "app/Config.h"
#include "ui/dialogs/MessageBuilder.h"

namespace {
bool present(const Ref<String>& s) { return s != nullptr; }
bool filled(const Ref<String>& s) { return s && !s->view().empty(); }
}  // namespace

void showAbout(const Ref<Frame>& parent) {
    MessageBuilder b(DialogId::About, parent, TXT_ABOUT_TITLE, kMessageFlags);
    b.style(StdDialog::Information);
    if (Ref<String> l = Config::line(10); present(l)) b.bold(l);
    for (u32 n : {11u, 12u})
        if (Ref<String> l = Config::line(n); present(l)) b.line(l);
    if (Ref<String> l = Config::line(13); filled(l)) b.line(l);
    if (Ref<String> l = Config::line(15); present(l)) b.line(l);
    bool product = false;
    for (u32 n = 4; n <= 9; ++n) product = product || filled(Config::line(n));
    if (product) {
        b.empty();
        if (Ref<String> l = Config::line(4); filled(l)) b.bold(l);
        for (u32 n = 5; n <= 9; ++n)
            if (Ref<String> l = Config::line(n); filled(l)) b.line(l);
    }
    b.empty();
    if (Ref<String> l = Config::line(16); present(l)) b.bold(l);
    for (u32 n = 17; Config::line(n); ++n) b.line(Config::line(n));
    b.button(TXT_ABOUT_CLOSE);
    b.show();
    if (Ref<LogoRunControl> logo = DialogSlots::logo()) logo->setRunning(true);
}
