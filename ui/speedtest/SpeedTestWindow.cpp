/*
 * Builds the content of the speed-test dialog as one bordered, vertically laid out container, in
 * three forms: measuring, failed and finished. Each factory starts from make() and appends labels,
 * spacers and bars in the order they are shown. For a finished test, rows() turns one measured
 * rate into four rates and bar widths, and speedLabel() pads each line to the same full width. A
 * click on the close button and Escape both arrive in onEvent(), which hands over to
 * SpeedTest::hide().
 */
#include "ui/speedtest/SpeedTestWindow.h"

#include <algorithm>

#include "app/Resources.h"
#include "app/TextFmt.h"
#include "runtime/gui/Filler.h"
#include "runtime/gui/Keyboard.h"
#include "runtime/gui/Layout.h"
#include "runtime/gui/TextButton.h"
#include "ui/speedtest/SpeedBar.h"
#include "ui/speedtest/SpeedTest.h"
#include "ui/widgets/UiFonts.h"

namespace {

constexpr s32 kInset = 10;
constexpr s32 kGap = 5;
constexpr u32 kBorder = 0x404040;

Ref<String> join(const Ref<String>& a, const Ref<String>& b) { return str(std::string(sv(a)) + std::string(sv(b))); }

}  // namespace

// Adding 512 before the shift rounds: 1535 gives 1 and 1536 gives 2. The sum is 64 bits wide so
// that a rate near the 32-bit limit does not wrap.
u32 speedMegabytes(u32 kbps) { return kbps == 0 ? 0 : static_cast<u32>((u64(kbps) + 512) >> 10); }

Ref<Label> speedLabel(const Ref<String>& caption, u32 kbps, u32 width) {
    const Ref<WinFont> font = UiFonts::bold();
    // The leading space keeps caption and value apart even when no room is left for padding.
    const Ref<String> value = str(" " + TextFmt::groupDigits(speedMegabytes(kbps))->str() + " MB/s");
    const u32 captionWidth = font ? font->textWidth(caption) : 0;
    // A caption wider than the line leaves the value unpadded behind it.
    const u32 room = width > captionWidth ? width - captionWidth : 0;
    return Label::create(join(caption, TextFmt::padTo(value, font, room, true)), font);
}

u32 SpeedTestWindow::barWidth(const Ref<String>& title) {
    const Ref<WinFont> font = UiFonts::bold();
    return std::max(kMinBarWidth, font ? font->textWidth(title) : 0);
}

std::array<SpeedTestWindow::Row, 4> SpeedTestWindow::rows(u32 n, u32 kbps, u32 width) {
    const u64 r = kbps;
    // Scales linearly from the average per drive, multiplying first so the division loses little,
    // in 64 bits because 16 times a rate can exceed 32. For n = 2, kbps = 100000 and width 200,
    // the rates are 200000, 400000 and 800000, and the first bar is 200 * 100000 / 800000 = 25
    // pixels beside 50, 100 and 200. The checks for 0 keep an empty count or rate from dividing by
    // zero.
    const u64 p4 = n ? r * 4 / n : 0, p8 = n ? r * 8 / n : 0, p16 = n ? r * 16 / n : 0;
    const u32 first = p16 ? static_cast<u32>(u64(width) * r / p16) : 0;
    return {{{kbps, first},
             {static_cast<u32>(p4), width / 4},
             {static_cast<u32>(p8), width / 2},
             {static_cast<u32>(p16), width}}};
}

Ref<SpeedTestWindow> SpeedTestWindow::make(Ref<Disk> drive) {
    Ref<SpeedTestWindow> w(new SpeedTestWindow());
    w->drive_ = std::move(drive);
    w->box_ = Container::create(1, kBackground);
    w->box_->setBorder(1, BorderSide::All, kBorder);
    w->box_->setLayout(VLayout::create(kGap));
    w->box_->setInsets(kInset);
    return w;
}

void SpeedTestWindow::addBold(const Ref<String>& text, u32 colour) {
    box_->add(Label::create(text ? text : str(""), UiFonts::bold(), colour));
}

void SpeedTestWindow::addNormal(const Ref<String>& text, u32 colour) {
    box_->add(Label::create(text ? text : str(""), UiFonts::normal(), colour));
}

void SpeedTestWindow::addSpacer(s32 w, s32 h) { box_->add(Filler::create(w, h)); }

void SpeedTestWindow::addCloseButton() {
    Ref<Comp> row = Comp::create();
    row->setLayout(HLayout::create());
    Ref<TextButton> close = TextButton::create(uiText(TXT_SPEED_CLOSE), UiFonts::normal());
    // A strong reference here would close a cycle: window, box, row, button, listener, window.
    WeakRef<SpeedTestWindow> self(this);
    close->listeners()->add(FnListener::create([self](const Ref<Event>& e) {
        if (Ref<SpeedTestWindow> w = self.lock()) w->onEvent(e);
    }));
    row->add(close);
    box_->add(row);
}

// There is no close button yet, but the dialog passes Escape on to onEvent(). Hiding it does not
// stop the test, whose result opens the dialog again.
Ref<SpeedTestWindow> SpeedTestWindow::measuring(Ref<Disk> drive, const Ref<String>& title) {
    Ref<SpeedTestWindow> w = make(std::move(drive));
    w->addBold(title);
    w->addSpacer(5, 5);
    w->addBold(uiText(TXT_SPEED_MEASURING));
    w->addNormal(str(""));
    return w;
}

Ref<SpeedTestWindow> SpeedTestWindow::failure(Ref<Disk> drive, const Ref<String>& title) {
    Ref<SpeedTestWindow> w = make(std::move(drive));
    w->addBold(title);
    w->addSpacer(5, 5);
    w->addNormal(uiText(TXT_SPEED_FAILED_1));
    w->addNormal(uiText(TXT_SPEED_FAILED_2));
    w->addNormal(uiText(TXT_SPEED_FAILED_3));
    w->addSpacer(5, 5);
    w->addCloseButton();
    return w;
}

Ref<SpeedTestWindow> SpeedTestWindow::result(Ref<Disk> drive, const Ref<String>& title, u32 count, u32 kbps,
                                             bool readError) {
    Ref<SpeedTestWindow> w = make(std::move(drive));
    w->addBold(uiText(TXT_SPEED_RESULT_TITLE));
    w->addSpacer(5, 10);
    w->addBold(title);
    w->addSpacer(5, 10);

    const u32 width = barWidth(title);
    const Ref<String> first = str(std::string(sv(uiText(TXT_SPEED_MEASURED_BEFORE))) + std::to_string(count) +
                                  std::string(sv(uiText(count == 1 ? TXT_SPEED_DRIVE : TXT_SPEED_DRIVES))));
    const Ref<String> captions[4] = {first, uiText(TXT_SPEED_FOR_4), uiText(TXT_SPEED_FOR_8), uiText(TXT_SPEED_FOR_16)};
    const std::array<Row, 4> values = rows(count, kbps, width);
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) w->addSpacer(5, 5);
        w->box_->add(speedLabel(captions[i], values[i].kbps, width));
        Ref<SpeedBar> bar = SpeedBar::create(values[i].barWidth, kBarHeight, kBarFill, kBarLight, kBarShade);
        bar->setAlignment(1);
        w->box_->add(bar);
    }
    w->addNormal(uiText(TXT_SPEED_NOTE_1));
    w->addNormal(uiText(TXT_SPEED_NOTE_2));
    w->addNormal(uiText(TXT_SPEED_NOTE_3));
    // The rate is shown as well: it covers the sectors that were read.
    if (readError) w->addNormal(uiText(TXT_SPEED_READ_ERROR), kErrorColour);
    w->addSpacer(5, 5);
    w->addCloseButton();
    return w;
}

// hide() drops the slot's reference to this window, so the callers hold a strong one during the
// call.
void SpeedTestWindow::onEvent(const Ref<Event>& e) {
    if (const Ref<KeyEv> key = KeyEv::cast(e)) {
        if (key->type() == 0 && key->code() == KeyCode::Escape) SpeedTest::hide();
        return;
    }
    // A completed click: the button is not torn out of the window during its own press.
    if (const Ref<ButtonEv> button = ButtonEv::cast(e); button && button->type() == 2) SpeedTest::hide();
}
