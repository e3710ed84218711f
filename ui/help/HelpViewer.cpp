/*
 * Loads a help page as lines, turns them into a column of labels, pictures and links, and shows
 * that column in a scrolling window. A clicked link comes back as an event, which queues the
 * loading of the next page into the same window. The window, the name of the file shown and the
 * one listener live in a single static state, used on the event thread only. Clearing that state
 * makes the next page start with a new window.
 */
#include "ui/help/HelpViewer.h"

#include "app/EmbeddedLines.h"
#include "app/Language.h"
#include "app/Resources.h"
#include "runtime/gui/App.h"
#include "runtime/gui/Container.h"
#include "runtime/gui/ImageField.h"
#include "runtime/gui/Keyboard.h"
#include "runtime/gui/Link.h"
#include "runtime/gui/MultiTextLabel.h"
#include "runtime/gui/ScrollView.h"
#include "runtime/io/EmbFile.h"
#include "ui/widgets/UiFonts.h"

namespace {

constexpr u32 kBackground = 0xFFFFE1;
constexpr s32 kInsets = 8;
constexpr s32 kBlockGap = 3;  // between the blocks of a page
constexpr u32 kWindowStyle = 99;
// Applied when the window is created or comes back from hidden; a window still on screen keeps its
// place when the page changes.
constexpr Rect kPlace{130, 5, 380, 240};

struct ViewerState {
    // Full file name with the language code, not the topic name, so the same topic in another
    // language counts as another page.
    Ref<String> shown;
    Ref<Frame> window;
    Ref<HelpLinkListener> listener;
};

// Touched only on the event thread.
ViewerState& viewer() {
    static ViewerState s;
    return s;
}

// One listener serves both the links and the window; it is made on first use and again after
// clearHelpViewer has dropped it.
Ref<HelpLinkListener> listenerOnce() {
    ViewerState& s = viewer();
    if (!s.listener) s.listener = makeRef<HelpLinkListener>();
    return s.listener;
}

// Cuts blanks and tabs at the end only, and returns a view into s, so s must outlive the result.
std::string_view trimmed(const Ref<String>& s) {
    std::string_view v = sv(s);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
}

bool startsBlock(const Ref<String>& line) { return line && !line->view().empty() && line->view()[0] == '@'; }

// Alignment codes of the multi-line label and of component placement.
u32 alignment(const Ref<String>& line, bool justifiable) {
    // Justified text needs several lines, so "grouped" gives 7 for multi-line labels and falls
    // back to 1 for titles and pictures.
    const std::string_view a = trimmed(line);
    if (a == "right") return 2;
    if (a == "center") return 3;
    if (a == "grouped") return justifiable ? 7 : 1;
    return 1;
}

Ref<WinFont> styleFont(const Ref<String>& line) { return trimmed(line) == "bold" ? UiFonts::bold() : UiFonts::normal(); }

Ref<Comp> multiText(std::vector<Ref<String>> lines, const Ref<String>& align, const Ref<String>& style) {
    return MultiTextLabel::create(std::move(lines), styleFont(style), 0x000000, alignment(align, true));
}

// The name of the file that holds page name in the user-interface language.
std::string localFileName(const Ref<String>& name) {
    std::string base(sv(name));
    // Drops the last four characters without checking them: "vantora.disk.hlp" with language "en"
    // becomes "vantora.disk.en.hlp". A name shorter than four leaves an empty base, not an
    // underflowed length.
    base.resize(base.size() >= 4 ? base.size() - 4 : 0);
    return base + "." + std::string(sv(uiLanguageCode())) + ".hlp";
}

}  // namespace

Ref<Comp> buildHelpContent(const TList<Ref<String>>& lines, const Ref<EventListener>& linkListener) {
    Ref<Container> content = Container::create(1, kBackground);
    content->setLayout(VLayout::create(kBlockGap));
    content->setInsets(kInsets);
    const size_t n = lines.size();
    size_t i = 0;
    // The index i stands on the line after the tag while a block is read, and each branch moves it
    // past its own lines. An unknown tag moves nothing, so its lines are skipped one by one until
    // the next "@".
    while (i < n) {
        const Ref<String>& head = lines[i++];
        if (!startsBlock(head)) continue;
        const std::string_view tag = trimmed(head).substr(1);
        if (tag == "txt") {
            // Three lines must follow the tag. With the tag at 0, i is 1: four lines pass (3 < 4),
            // three lines end the page.
            if (i + 2 >= n) break;
            Ref<TList<Ref<String>>> text = readEmbeddedLines(sv(lines[i + 2]));
            if (text) {
                std::vector<Ref<String>> v;
                for (size_t k = 0; k < text->size(); ++k) v.push_back((*text)[k]);
                content->add(multiText(std::move(v), lines[i], lines[i + 1]));
            }
            // The block's lines are passed over even if the text file was not found, so the page
            // goes on with the next block.
            i += 3;
        } else if (tag == "str") {
            if (i + 2 >= n) break;
            std::vector<Ref<String>> v{lines[i + 2]};
            // Starts behind the first text line, which is taken unchecked; that lets a text begin
            // with "@".
            size_t j = i + 3;
            while (j < n && !startsBlock(lines[j])) v.push_back(lines[j++]);
            content->add(multiText(std::move(v), lines[i], lines[i + 1]));
            i = j;
        } else if (tag == "title") {
            if (i + 1 >= n) break;
            Ref<Label> title = Label::create(lines[i + 1], UiFonts::title());
            title->setTextAlign(alignment(lines[i], false));
            content->add(title);
            i += 2;
        } else if (tag == "img") {
            if (i + 1 >= n) break;
            if (Ref<Image> picture = Resources::loadGif(sv(lines[i + 1]))) {
                Ref<ImageField> field = ImageField::create(picture);
                field->setAlignment(alignment(lines[i], false));
                content->add(field);
            }
            i += 2;
        } else if (tag == "lnk") {
            if (i + 1 >= n) break;
            Ref<Link> link = Link::create(lines[i], lines[i + 1], UiFonts::normal());
            link->setMargins(0, 4, 0, 4);
            link->setAlignment(1);
            link->listeners()->add(linkListener);
            content->add(link);
            i += 2;
        }
    }
    return content;
}

void HelpLinkListener::onEvent(const Ref<Event>& e) {
    if (Ref<ActionEv> a = ActionEv::cast(e)) {
        // Later, so that the link that sent the event is not torn out of the window
        // while it still handles its own input.
        Ref<String> page = a->cmd();
        // The lambda holds its own reference to the page name, which therefore survives the
        // removal of the link.
        App::getApp()->invokeLater([page] { showHelpTopic(page); });
        return;
    }
    Ref<KeyEv> k = KeyEv::cast(e);
    if (!k || k->type() != KeyEv::Pressed) return;
    Ref<Frame> w = viewer().window;
    if (k->code() == KeyCode::Escape) {
        k->consume();
        // Hidden, not disposed: page and file name stay, so asking for the same topic brings the
        // window back as it was.
        if (w) w->hide();
        return;
    }
    // The page scrolls by keys too, for a user without a mouse.
    Ref<ScrollView> view = w ? refCast<ScrollView>(w->content()) : nullptr;
    if (!view) return;
    const s32 line = static_cast<s32>(UiFonts::normal() ? UiFonts::normal()->height() : 13);
    // Two lines of the old view stay visible: a view 200 high with lines of 13 moves by 174.
    const s32 page = view->size().h - 2 * line;
    s32 to = view->offset();
    switch (k->code()) {
    case KeyCode::Up: to -= line; break;
    case KeyCode::Down: to += line; break;
    case KeyCode::PageUp: to -= page; break;
    case KeyCode::PageDown: to += page; break;
    case KeyCode::Home: to = 0; break;
    // The target is not limited here: End asks for the full content height, and Up at offset 0 for
    // a negative one; the range is left to scrollTo.
    case KeyCode::End: to = view->view()->size().h; break;
    default: return;
    }
    k->consume();
    view->scrollTo(to);
}

void showHelpTopic(const Ref<String>& name) {
    const std::string file = localFileName(name);
    Ref<TList<Ref<String>>> lines = readEmbeddedLines(file);
    // Leaves before any state is touched, so a missing page keeps the current one on screen.
    if (!lines) return;
    ViewerState& s = viewer();
    if (s.window && s.shown && s.shown->view() == file) {
        s.window->show();
        s.window->toFront();
        return;
    }
    s.shown = str(file);
    const bool created = !s.window;
    if (created) s.window = Frame::create(uiText(TXT_HELP_TITLE), kWindowStyle);

    // The page can be longer than the window: it scrolls.
    s.window->setContent(ScrollView::create(View::create(buildHelpContent(*lines, listenerOnce()))));
    if (created || !s.window->isShown()) s.window->setBounds(kPlace);
    s.window->show();
    s.window->toFront();
    s.window->listeners()->add(listenerOnce());  // the list ignores a listener it holds
    s.window->relayout();
}

Ref<Frame> helpWindow() { return viewer().window; }

Ref<String> helpPageShown() { return viewer().shown; }

Ref<HelpLinkListener> helpLinkListener() { return viewer().listener; }

void clearHelpViewer() {
    ViewerState& s = viewer();
    // The window is disposed while the state still refers to it; the assignment below then drops
    // window, file name and listener together.
    if (s.window) s.window->dispose();
    s = ViewerState();
}
