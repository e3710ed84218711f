#pragma once
// The wizard's main frame as the controller puts it together (the logo, the
// information panel and the page set, top to bottom), for the screenshots of the
// pages built here. The page set is a stand-in built to the page set's own layout
// (header with page icon, title, help and close buttons; the page; the button bar):
// the real one lives in the page set's module, and the geometry here is what keeps
// its close button under the power-off watcher's point (610, 210).
#include "UiTestKit.h"

#include "runtime/gui/Button.h"
#include "runtime/gui/Filler.h"
#include "runtime/gui/Layout.h"
#include "runtime/gui/TextButton.h"
#include "ui/logo/AnimatedLogo.h"
#include "ui/pages/InfoPanel.h"
#include "ui/widgets/UiFonts.h"

namespace uitest {

inline constexpr Point kPowerOffClick{610, 210};

struct MainFrameParts {
    Ref<Comp> logo;
    Ref<InfoPanel> panel;
    Ref<Container> pageSet;
    Ref<ImageButton> closeButton;
    Ref<Comp> pageHolder;
};

inline Ref<ImageButton> roundButton(const ButtonImages& b) {
    return ImageButton::create({b.normal, b.pressed, b.hover, b.hoverPressed, b.hover, b.hoverPressed, b.hover,
                                b.hoverPressed},
                               7);
}

// Fills main's content with the three parts; page goes into the stand-in's holder.
inline MainFrameParts buildMainFrame(const Ref<Frame>& main, const Ref<Comp>& page, TextId title,
                                     const Ref<Image>& pageIcon,
                                     const std::vector<TextId>& buttonTexts = {TXT_BUTTON_NEXT}) {
    const ResourceSet& r = Resources::get();
    MainFrameParts parts;
    Ref<Comp> desk = main->content();
    desk->removeAll();
    desk->setLayout(VLayout::create(4));
    desk->setInsets({6, 6, 6, 6});

    parts.logo = createLogo(main);
    parts.logo->setAlignment(1);
    parts.panel = InfoPanel::create();

    parts.pageSet = Container::create(1, 0x306090, 0xFFFFFF, 12);
    Ref<VLayout> column = VLayout::create();
    column->setting(1, 4);
    parts.pageSet->setLayout(column);
    parts.pageSet->setInsets({10, 11, 10, 11});
    Ref<Comp> header = Comp::create();
    Ref<HLayout> row = HLayout::create();
    row->setting(10, 0);
    row->setting(1, 5);
    header->setLayout(row);
    Ref<ImageField> icon = ImageField::create(pageIcon);
    Ref<Label> caption = Label::create(uiText(title), UiFonts::title(), 0xFFFFFF);
    caption->setAlignment(3);
    header->add(icon);
    header->add(caption);
    Ref<Filler> spring = Filler::create(40, 4);
    header->add(spring);
    Ref<ImageButton> help = roundButton(r.help);
    parts.closeButton = roundButton(r.close);
    help->setAlignment(3);
    parts.closeButton->setAlignment(3);
    header->add(help);
    header->add(parts.closeButton);
    parts.pageHolder = Comp::create();
    parts.pageHolder->setLayout(VLayout::create());
    parts.pageHolder->add(page);
    Ref<Container> buttons = Container::create(0, 0xFFFFFF);
    Ref<HLayout> bar = HLayout::create();
    bar->setting(7, 4);
    bar->setting(10, 10);
    buttons->setLayout(bar);
    for (TextId t : buttonTexts) buttons->add(TextButton::create(uiText(t)));
    parts.pageSet->add(header);
    parts.pageSet->add(parts.pageHolder);
    parts.pageSet->add(buttons);

    desk->add(parts.logo);
    desk->add(parts.panel->component());
    desk->add(parts.pageSet);
    // The header's spring takes the width the title leaves, so the two buttons sit at
    // the right end of the header.
    main->relayout();
    const s32 spare = header->bounds().w - header->preferredSize().w;
    if (spare > 0) spring->setPreferredSize({40 + spare, 4});
    // The page holder takes the height the other rows leave.
    const s32 rest = desk->bounds().h - desk->preferredSize().h;
    if (rest > 0) parts.pageHolder->setPreferredSize({page->preferredSize().w, page->preferredSize().h + rest});
    main->relayout();
    for (u32 i = 0; i < 4; ++i) parts.panel->setHeaderLine(static_cast<int>(i), Config::line(i));
    return parts;
}

}  // namespace uitest
