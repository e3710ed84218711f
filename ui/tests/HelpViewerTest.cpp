// The help viewer: the block format, every page in every language, links, Escape.
#include "UiTestKit.h"

#include "app/EmbeddedLines.h"
#include "runtime/gui/ImageField.h"
#include "runtime/gui/Keyboard.h"
#include "runtime/gui/Link.h"
#include "runtime/gui/MultiTextLabel.h"
#include "runtime/gui/ScrollView.h"
#include "runtime/io/EmbFile.h"
#include "ui/widgets/UiFonts.h"

namespace {

using uitest::UiTest;

// Tests the help viewer at two levels. Some tests hand lines of block text straight to
// buildHelpContent and look at the components it returns; the others open embedded pages by name
// with showHelpTopic and watch the window while keys and clicks are sent to it. A page is asked
// for without its language and reported with it: "options" here is requested as
// vantora.options.hlp and, in English, comes back from helpPageShown() as vantora.options.en.hlp.
const char* const kTopics[] = {"topics",    "copytype", "srcdrv",  "srcpart", "srcimage",
                               "dstdrv",    "dstpart",  "dstimage", "options", "copyscreen"};

// Each literal becomes one line of a help file, so a block's keyword, its arguments and its text
// are separate entries.
Ref<TList<Ref<String>>> linesOf(std::initializer_list<const char*> lines) {
    Ref<TList<Ref<String>>> l = TList<Ref<String>>::create();
    for (const char* s : lines) l->append(str(s));
    return l;
}

// The helpers hold AppLock only for their own reads or calls and release it on return, so a test
// can send keys and clicks between them without holding it.
class HelpViewerTest : public UiTest {
protected:
    // The page's content inside the help window.
    Ref<Comp> content() {
        AppLock lock;
        // A page must have been shown before, since the window is used without a null test. Window
        // content that is not a ScrollView gives null.
        Ref<ScrollView> sv = refCast<ScrollView>(helpWindow()->content());
        return sv ? sv->view()->child(0) : nullptr;
    }
    bool windowShown() {
        AppLock lock;
        // A null window counts as not shown, so this can be asked before a page has ever opened.
        return helpWindow() && helpWindow()->isShown();
    }
    void show(const std::string& name) {
        AppLock lock;
        showHelpTopic(str(name));
    }
    template <class T>
    std::vector<Ref<T>> all(const Ref<Comp>& c) {
        // Looks at direct children only and keeps their order; a null c gives an empty vector.
        AppLock lock;
        std::vector<Ref<T>> out;
        for (size_t i = 0; c && i < c->childCount(); ++i)
            if (Ref<T> t = refCast<T>(c->child(i))) out.push_back(t);
        return out;
    }
    Ref<Comp> build(std::initializer_list<const char*> lines) {
        AppLock lock;
        return buildHelpContent(*linesOf(lines), makeRef<HelpLinkListener>());
    }
};

TEST_F(HelpViewerTest, BlocksBecomeComponentsInOrder) {
    AppLock lock;
    // Seven blocks go in and five components come out: "@unknown" is skipped together with its
    // argument, and the picture missing.gif adds nothing. The line ahead of the first block is
    // dropped. "@first line is text" stays text because it stands where the first @str expects its
    // text, after alignment and style.
    Ref<Comp> c = buildHelpContent(*linesOf({"ignored line", "@str", "grouped", "bold", "@first line is text",
                                             "second line", "@title", "grouped", "Heading", "@lnk", "Go on",
                                             "vantora.options.hlp", "@unknown", "right", "@img", "center",
                                             "vantora.logo.gif", "@img", "center", "missing.gif", "@str", "right",
                                             "normal", "last"}),
                                   makeRef<HelpLinkListener>());
    ASSERT_EQ(c->childCount(), 5u);
    Ref<MultiTextLabel> first = refCast<MultiTextLabel>(c->child(0));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text()->str(), "@first line is text\nsecond line");
    EXPECT_EQ(first->align(), 7u);
    Ref<Label> title = refCast<Label>(c->child(1));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text()->str(), "Heading");
    EXPECT_EQ(title->textAlign(), 1u);  // "grouped" aligns a title left
    EXPECT_EQ(title->font().get(), UiFonts::title().get());
    Ref<Link> link = refCast<Link>(c->child(2));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->text()->str(), "Go on");
    EXPECT_EQ(link->cmd()->str(), "vantora.options.hlp");
    EXPECT_EQ(link->margins().top, 4);
    EXPECT_EQ(link->margins().bottom, 4);
    EXPECT_EQ(link->margins().left, 0);
    Ref<ImageField> picture = refCast<ImageField>(c->child(3));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->alignment(), 3u);
    Ref<MultiTextLabel> last = refCast<MultiTextLabel>(c->child(4));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->text()->str(), "last");
    EXPECT_EQ(last->align(), 2u);
}

TEST_F(HelpViewerTest, AlignmentsAndStyles) {
    struct Case {
        const char* align;
        u32 text, title;
    };
    // Text and titles map the alignment word differently: "grouped" is 7 for text but 1 for a
    // title. A word outside the set, such as "middle", falls back to 1 for both.
    const Case cases[] = {{"right", 2, 2}, {"center", 3, 3}, {"grouped", 7, 1}, {"left", 1, 1}, {"middle", 1, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.align);
        Ref<Comp> c = build({"@str", k.align, "bold", "text", "@title", k.align, "T"});
        AppLock lock;
        ASSERT_EQ(c->childCount(), 2u);
        EXPECT_EQ(refCast<MultiTextLabel>(c->child(0))->align(), k.text);
        EXPECT_EQ(refCast<Label>(c->child(1))->textAlign(), k.title);
    }
}

TEST_F(HelpViewerTest, BlocksCutShortByTheEndAddNothing) {
    // Each block lacks its last part: the link its target, the text and the title their words, the
    // picture and the text file their file name.
    const std::vector<std::vector<const char*>> cases = {
        {"@lnk", "Go on"},           {"@str", "left", "normal"},   {"@title", "center"},
        {"@img", "center"},          {"@txt", "left", "normal"},
    };
    for (const auto& tail : cases) {
        SCOPED_TRACE(tail[0]);
        // The complete title in front shows that a cut block leaves the components built before it
        // in place.
        Ref<TList<Ref<String>>> lines = linesOf({"@title", "left", "Before"});
        for (const char* l : tail) lines->append(str(l));
        AppLock lock;
        Ref<Comp> c = buildHelpContent(*lines, makeRef<HelpLinkListener>());
        ASSERT_EQ(c->childCount(), 1u);
        EXPECT_EQ(c->child(0)->text()->str(), "Before");
    }
}

TEST_F(HelpViewerTest, TxtBlockShowsTheLinesOfAnotherEmbeddedFile) {
    Ref<TList<Ref<String>>> expected = readEmbeddedLines("vantora.topics.en.hlp");
    ASSERT_TRUE(expected);
    // The second @txt names a file that does not exist and must add no component, hence the single
    // child below.
    Ref<Comp> c = build({"@txt", "center", "bold", "vantora.topics.en.hlp", "@txt", "left", "normal", "no.such.txt"});
    AppLock lock;
    ASSERT_EQ(c->childCount(), 1u);
    Ref<MultiTextLabel> t = refCast<MultiTextLabel>(c->child(0));
    ASSERT_TRUE(t);
    // The embedded page holds block keywords of its own. One child with as many lines as the file
    // shows that they are displayed as plain lines and not parsed again.
    EXPECT_EQ(t->lines().size(), expected->size());
    EXPECT_EQ(t->align(), 3u);
}

TEST_F(HelpViewerTest, EveryPageInEveryLanguageHasATitleTextAndWorkingLinks) {
    for (const char* lang : {"en", "de", "pt", "it"}) {
        uitest::useLanguage(lang);
        {
            AppLock lock;
            clearHelpViewer();  // the window takes its title in the language of its first page
        }
        for (const char* topic : kTopics) {
            const std::string page = std::string("vantora.") + topic + ".hlp";
            SCOPED_TRACE(page + " in " + lang);
            show(page);
            ASSERT_TRUE(windowShown());
            {
                AppLock lock;
                EXPECT_EQ(helpPageShown()->str(), std::string("vantora.") + topic + "." + lang + ".hlp");
                EXPECT_EQ(helpWindow()->title()->str(), uitest::text(TXT_HELP_TITLE));
            }
            Ref<Comp> c = content();
            ASSERT_TRUE(c);
            std::vector<Ref<Label>> labels = all<Label>(c);
            ASSERT_FALSE(labels.empty());
            // A Label found in the page may turn out to be a Link, so finding one first is not
            // enough to prove a title.
            EXPECT_FALSE(refCast<Link>(labels[0])) << "a page starts with its title";
            EXPECT_FALSE(all<MultiTextLabel>(c).empty());
            std::vector<Ref<Link>> links = all<Link>(c);
            EXPECT_FALSE(links.empty());
            for (const auto& l : links) {
                std::string target(sv(l->cmd()));
                // Link commands carry no language. For German, "vantora.options.hlp" loses its
                // last four characters and becomes "vantora.options.de.hlp", the name of the
                // embedded file.
                target = target.substr(0, target.size() - 4) + "." + lang + ".hlp";
                EXPECT_TRUE(EmbFile::exists(target)) << target;
            }
        }
    }
}

TEST_F(HelpViewerTest, EnglishPagesMatchTheReferences) {
    for (const char* topic : kTopics) {
        SCOPED_TRACE(topic);
        show(std::string("vantora.") + topic + ".hlp");
        // The texts are copied out under the lock so that the searches and the screenshot below
        // can run after it is released.
        std::string titleText, linkText;
        {
            Ref<Comp> c = content();
            AppLock lock;
            titleText = c->child(0)->text()->str();
            for (size_t i = 0; i < c->childCount() && linkText.empty(); ++i)
                if (Ref<Link> l = refCast<Link>(c->child(i))) linkText = l->text()->str();
        }
        EXPECT_TRUE(ui->findByText(titleText));
        compareScreen(std::string("help-") + topic + ".png");
        // Stops here when no link with text was found, because the search below would have nothing
        // to look for.
        ASSERT_FALSE(linkText.empty());
        EXPECT_TRUE(ui->findByText(linkText));
    }
}

TEST_F(HelpViewerTest, ALinkOpensItsPageInTheSameWindow) {
    show("vantora.topics.hlp");
    Ref<Frame> window;
    Ref<Link> link;
    {
        Ref<Comp> c = content();
        AppLock lock;
        // Kept to prove later that the link reused this very window and did not open a second one.
        window = helpWindow();
        for (size_t i = 0; i < c->childCount() && !link; ++i)
            if (Ref<Link> l = refCast<Link>(c->child(i)); l && l->cmd()->str() == "vantora.copytype.hlp") link = l;
    }
    ASSERT_TRUE(link);
    // The click is sent only after the block above has released the lock.
    ASSERT_TRUE(ui->click(link));
    ui->waitIdle();
    AppLock lock;
    EXPECT_EQ(helpPageShown()->str(), "vantora.copytype.en.hlp");
    EXPECT_EQ(helpWindow().get(), window.get());
    EXPECT_TRUE(window->isShown());
}

TEST_F(HelpViewerTest, EscapeHidesTheWindowAndTheNextPageShowsItAgain) {
    show("vantora.options.hlp");
    ASSERT_TRUE(ui->pressCode(KeyCode::Escape));
    EXPECT_FALSE(windowShown());
    show("vantora.copytype.hlp");
    EXPECT_TRUE(windowShown());
    ASSERT_TRUE(ui->pressCode(KeyCode::Escape));
    EXPECT_FALSE(windowShown());
    // The page now shown again: only brought up, not rebuilt.
    Ref<Comp> before = content();
    show("vantora.copytype.hlp");
    EXPECT_TRUE(windowShown());
    EXPECT_EQ(content().get(), before.get());
    AppLock lock;
    // Hiding and showing must leave the window at its place and size: 380 by 240 at (130, 5).
    EXPECT_EQ(helpWindow()->bounds(), (Rect{130, 5, 380, 240}));
}

TEST_F(HelpViewerTest, KeysScrollThePage) {
    show("vantora.topics.hlp");
    // Locks for each single read, so that no key is sent while the lock is held.
    auto offset = [&] {
        AppLock lock;
        return refCast<ScrollView>(helpWindow()->content())->offset();
    };
    EXPECT_EQ(offset(), 0);
    ASSERT_TRUE(ui->pressCode(KeyCode::Down));
    // The step of one line is measured, not assumed. If Down moves by 20 and the end lies at 300,
    // Up from the end must give 280.
    const s32 line = offset();
    EXPECT_GT(line, 0);
    ASSERT_TRUE(ui->pressCode(KeyCode::PageDown));
    EXPECT_GT(offset(), line);
    ASSERT_TRUE(ui->pressCode(KeyCode::End));
    const s32 bottom = offset();
    ASSERT_TRUE(ui->pressCode(KeyCode::PageDown));
    EXPECT_EQ(offset(), bottom);  // no further than the end
    ASSERT_TRUE(ui->pressCode(KeyCode::Up));
    EXPECT_EQ(offset(), bottom - line);
    ASSERT_TRUE(ui->pressCode(KeyCode::Home));
    EXPECT_EQ(offset(), 0);
}

TEST_F(HelpViewerTest, ShowingManyPagesRegistersTheListenerOnce) {
    show("vantora.topics.hlp");
    size_t listeners = 0;
    {
        AppLock lock;
        // The count after the first page is the reference, since the window may have other
        // listeners besides this one. Eleven more pages follow and must not change it.
        listeners = helpWindow()->listeners()->size();
        EXPECT_TRUE(helpWindow()->listeners()->contains(helpLinkListener()));
    }
    for (const char* topic : kTopics) show(std::string("vantora.") + topic + ".hlp");
    show("vantora.topics.hlp");
    AppLock lock;
    EXPECT_EQ(helpWindow()->listeners()->size(), listeners);
}

TEST_F(HelpViewerTest, APageMissingInTheLanguageShowsNothing) {
    show("vantora.nosuchtopic.hlp");
    EXPECT_FALSE(windowShown());
    show("vantora.options.hlp");
    // With a page already open, a request for a missing one leaves that page and its name in
    // place.
    show("vantora.nosuchtopic.hlp");
    AppLock lock;
    EXPECT_EQ(helpPageShown()->str(), "vantora.options.en.hlp");
}

}  // namespace
