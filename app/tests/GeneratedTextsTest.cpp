// The generated text file: one section per number in order, every named text in every
// language, and the rules other parts of the program rely on.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "app/TextIdList.h"
#include "app/TextTable.h"
#include "runtime/io/IniFile.h"
#include "runtime/testkit/Command.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/HostFiles.h"
#include "runtime/testkit/TempDir.h"

namespace {

// These are the language keys that the tests look up in the generated sections. The literal 4 in
// the section test is the length of this list, so adding a language means changing both.
const char* const kLanguages[] = {"de", "en", "pt", "it"};

// Reads and parses the file afresh for the calling test. A missing file is reported here, but
// parsing still goes on with empty bytes, so callers must not assume that sections exist.
Ref<IniFile> generatedFile() {
    const std::string bytes = testkit::readFile(TEXT_FILE_PATH);
    EXPECT_FALSE(bytes.empty()) << "generated text file " << TEXT_FILE_PATH << " is missing";
    return IniFile::parse(bytes);
}

TEST(GeneratedTexts, HasOneSectionPerNumberInOrder) {
    const Ref<IniFile> ini = generatedFile();
    // Fatal on purpose, because the loops below index sections up to kTextSectionCount and must
    // not run over a shorter file.
    ASSERT_EQ(ini->sectionCount(), kTextSectionCount);
    // Numbers start at 0, so the section count is the last id plus one: a last id of 5 needs six
    // sections. This holds only while the entry with the highest id stands last in kNamedTexts.
    EXPECT_EQ(kNamedTexts[std::size(kNamedTexts) - 1].id + 1, kTextSectionCount);
    for (u32 i = 0; i < kTextSectionCount; ++i) {
        // Position and name must agree, so that the section at position 12 is also the one named
        // "12".
        EXPECT_EQ(ini->section(i)->name()->str(), std::to_string(i)) << "section at position " << i;
    }
    std::set<u32> named;
    for (const NamedText& t : kNamedTexts) named.insert(t.id);
    for (u32 i = 0; i < kTextSectionCount; ++i) {
        // A number without a name still has its section, but an empty one. With names for 0 and 5
        // only, sections 1 to 4 would exist with no entries and keep 5 at its position.
        const size_t expectedKeys = named.count(i) ? 4 : 0;
        EXPECT_EQ(ini->section(i)->entryCount(), expectedKeys) << "section " << i;
    }
}

// Builds one table per language from the same parsed file. Failures are not fatal, so a single run
// lists the gaps of the four languages together.
TEST(GeneratedTexts, EveryConstantHasATextInEveryLanguage) {
    const Ref<IniFile> ini = generatedFile();
    for (const char* lang : kLanguages) {
        const Ref<TextTable> table = TextTable::fromIni(ini, lang);
        for (const NamedText& t : kNamedTexts) {
            const Ref<String> text = table->get(t.id);
            // A missing text comes back as a null reference, so that is tested before the text is
            // asked whether it is empty.
            EXPECT_TRUE(text && !text->empty()) << t.name << " (" << t.id << ") has no " << lang << " text";
        }
    }
}

// Goes through TextTable::create by archive name instead of the file path, so a generated file
// that is right on disk but absent or stale in the archive fails here. One English and one German
// text serve as samples.
TEST(GeneratedTexts, TheProgramsArchiveHoldsTheGeneratedFile) {
    const Ref<TextTable> en = TextTable::create("vantora.i18n.txt", "en");
    EXPECT_EQ(en->count(), kTextSectionCount);
    ASSERT_TRUE(en->get(TXT_BUTTON_NEXT));
    EXPECT_EQ(en->get(TXT_BUTTON_NEXT)->str(), "Next");
    ASSERT_TRUE(TextTable::create("vantora.i18n.txt", "de")->get(TXT_BUTTON_BACK));
    // The expected text is Latin-1, where the umlaut is the single byte FC. The literal is split
    // because "c" is a hexadecimal digit and would otherwise be read as part of the escape.
    EXPECT_EQ(TextTable::create("vantora.i18n.txt", "de")->get(TXT_BUTTON_BACK)->str(), "Zur\xFC" "ck");
}

// How another part of the program uses a text, and what the text must be for that.
enum class Rule {
    OneCharacter,     // inserted as one character wide (digit grouping)
    StartsWithAngle,  // shown in the image-name field, which counts a name beginning "<" as none
    EndsWithBlank,    // a value follows directly
    StartsWithBlank,  // follows a value directly
    NoTrailingMark,   // the code appends ":" or "=" itself
    EndsWithEquals,   // label of a mode in the status line
    Question,         // asks the user
};

// One row ties one text to one rule. Rows are checked independently, so a text that must keep two
// rules can have two rows.
struct TextRule {
    TextId id;
    Rule rule;
};

// BEFORE and AFTER texts enclose a value and carry the blank on the side facing it, as in "before
// " + "5" + " after". The rows with a blank rule also serve as the exemption list of
// OnlyTextsThatAdjoinAValueHaveOuterBlanks, so removing one makes that test object to the text's
// blank.
const TextRule kRules[] = {
    {TXT_DIGIT_SEPARATOR, Rule::OneCharacter},
    {TXT_VOLUME_NOT_SUPPORTED, Rule::StartsWithAngle},
    {TXT_VOLUME_NOT_MOUNTABLE, Rule::StartsWithAngle},
    {TXT_CONFIRM_MISSING_BEFORE, Rule::EndsWithBlank},
    {TXT_CONFIRM_MISSING_AFTER, Rule::StartsWithBlank},
    {TXT_REPORT_OK_MANY_BEFORE, Rule::EndsWithBlank},
    {TXT_REPORT_OK_MANY_AFTER, Rule::StartsWithBlank},
    {TXT_REPORT_OK_IMAGE_MANY_BEFORE, Rule::EndsWithBlank},
    {TXT_REPORT_OK_IMAGE_MANY_AFTER, Rule::StartsWithBlank},
    {TXT_SPEED_MEASURED_BEFORE, Rule::EndsWithBlank},
    {TXT_SPEED_DRIVE, Rule::StartsWithBlank},
    {TXT_SPEED_DRIVES, Rule::StartsWithBlank},
    {TXT_LOCK_FAILED_VOLUME, Rule::EndsWithBlank},
    {TXT_LOCK_FAILED_VOLUMES, Rule::EndsWithBlank},
    {TXT_ESTIMATED_SIZE, Rule::EndsWithBlank},
    {TXT_FREE_SPACE_LABEL, Rule::EndsWithBlank},
    {TXT_FORMAT_DISK_PREFIX, Rule::EndsWithBlank},
    {TXT_FORMAT_PARTITION_PREFIX, Rule::EndsWithBlank},
    {TXT_FORMAT_TARGETS_PREFIX, Rule::EndsWithBlank},
    {TXT_FORMAT_LIST_PREFIX, Rule::EndsWithBlank},
    {TXT_LABEL_SECTORS_DONE, Rule::NoTrailingMark},
    {TXT_LABEL_BLOCK_SIZE, Rule::NoTrailingMark},
    {TXT_LABEL_READ_ERRORS, Rule::NoTrailingMark},
    {TXT_LABEL_WRITE_ERRORS, Rule::NoTrailingMark},
    {TXT_LABEL_ELAPSED, Rule::NoTrailingMark},
    {TXT_LABEL_REMAINING, Rule::NoTrailingMark},
    {TXT_LABEL_TRANSFER_RATE, Rule::NoTrailingMark},
    {TXT_LABEL_VERIFY_ERRORS, Rule::NoTrailingMark},
    {TXT_LABEL_SECTORS_WRITTEN, Rule::NoTrailingMark},
    {TXT_LABEL_SECTOR_WINDOW, Rule::NoTrailingMark},
    {TXT_LABEL_DATA_WRITTEN, Rule::NoTrailingMark},
    {TXT_OPTION_VERIFY, Rule::NoTrailingMark},
    {TXT_PARTITION, Rule::NoTrailingMark},
    {TXT_PARTITIONS, Rule::NoTrailingMark},
    {TXT_DISK, Rule::NoTrailingMark},
    {TXT_DISKS, Rule::NoTrailingMark},
    {TXT_IMAGE, Rule::NoTrailingMark},
    {TXT_DRIVE_CONTROLLER, Rule::NoTrailingMark},
    {TXT_DRIVE_CHANNEL, Rule::NoTrailingMark},
    {TXT_DRIVE_DEVICE, Rule::NoTrailingMark},
    {TXT_DRIVE_UNIT, Rule::NoTrailingMark},
    {TXT_DRIVE_MODEL, Rule::NoTrailingMark},
    {TXT_DRIVE_SERIAL, Rule::NoTrailingMark},
    {TXT_DRIVE_VENDOR, Rule::NoTrailingMark},
    {TXT_DRIVE_FIRMWARE, Rule::NoTrailingMark},
    {TXT_RESIZE_ROW_KIND, Rule::NoTrailingMark},
    {TXT_RESIZE_ROW_SIZE, Rule::NoTrailingMark},
    {TXT_RESIZE_ROW_FS, Rule::NoTrailingMark},
    {TXT_RESIZE_ROW_LABEL, Rule::NoTrailingMark},
    {TXT_STATUS_FAST_LABEL, Rule::EndsWithEquals},
    {TXT_STATUS_RESCUE_LABEL, Rule::EndsWithEquals},
    {TXT_STATUS_USED_BLOCKS_LABEL, Rule::EndsWithEquals},
    {TXT_CONFIRM_TITLE, Rule::Question},
    {TXT_QUIT_QUESTION, Rule::Question},
    {TXT_REMOVE_MEDIA_QUESTION, Rule::Question},
    {TXT_MBR_UPDATE_QUESTION, Rule::Question},
    {TXT_RESTORE_MODE_QUESTION, Rule::Question},
    {TXT_RESTORE_MODE_TEXT, Rule::Question},
    {TXT_WIPE_QUESTION, Rule::Question},
    {TXT_FORMAT_TITLE_ONE, Rule::Question},
    {TXT_FORMAT_TITLE_MANY, Rule::Question},
};

// Supplies the wording for the failure message. It should stay in step with the conditions in
// holds, since the message is what a translator will go by.
const char* ruleName(Rule rule) {
    switch (rule) {
        case Rule::OneCharacter: return "exactly one character";
        case Rule::StartsWithAngle: return "starts with '<'";
        case Rule::EndsWithBlank: return "ends with a blank";
        case Rule::StartsWithBlank: return "starts with a blank";
        case Rule::NoTrailingMark: return "no trailing ':', '=' or blank";
        case Rule::EndsWithEquals: return "ends with '='";
        case Rule::Question: return "ends with '?'";
    }
    return "?";
}

// The rules look at the first or last byte only. Emptiness is tested before front() and back(),
// which are undefined on an empty string, so an empty text breaks whichever rule it is given.
bool holds(Rule rule, const std::string& t) {
    switch (rule) {
        // Size counts bytes, which equals characters here because the texts are Latin-1.
        case Rule::OneCharacter: return t.size() == 1;
        case Rule::StartsWithAngle: return !t.empty() && t.front() == '<';
        case Rule::EndsWithBlank: return !t.empty() && t.back() == ' ';
        case Rule::StartsWithBlank: return !t.empty() && t.front() == ' ';
        // A label "Size:" would be shown as "Size::" once the code appends its own mark, and "Size
        // " would leave a gap before it.
        case Rule::NoTrailingMark: return !t.empty() && t.back() != ':' && t.back() != '=' && t.back() != ' ';
        case Rule::EndsWithEquals: return !t.empty() && t.back() == '=';
        case Rule::Question: return !t.empty() && t.back() == '?';
    }
    return false;
}

TEST(GeneratedTexts, TextsKeepTheRulesOtherPartsRelyOn) {
    const Ref<IniFile> ini = generatedFile();
    for (const char* lang : kLanguages) {
        const Ref<TextTable> table = TextTable::fromIni(ini, lang);
        for (const TextRule& r : kRules) {
            const Ref<String> text = table->get(r.id);
            // Fatal, because the next check dereferences the text. A broken rule, by contrast,
            // lets the loop go on to the remaining texts.
            ASSERT_TRUE(text) << "text " << r.id << " " << lang;
            EXPECT_TRUE(holds(r.rule, text->str()))
                << "text " << r.id << " (" << lang << ") breaks the rule " << ruleName(r.rule) << ": \""
                << text->str() << "\"";
        }
    }
}

// The counterpart of the rule test: a blank at either end is an error unless kRules says that a
// value stands next to the text.
TEST(GeneratedTexts, OnlyTextsThatAdjoinAValueHaveOuterBlanks) {
    std::set<u32> adjoining;
    for (const TextRule& r : kRules) {
        if (r.rule == Rule::EndsWithBlank || r.rule == Rule::StartsWithBlank) adjoining.insert(r.id);
    }
    const Ref<IniFile> ini = generatedFile();
    for (const char* lang : kLanguages) {
        const Ref<TextTable> table = TextTable::fromIni(ini, lang);
        for (const NamedText& t : kNamedTexts) {
            const Ref<String> text = table->get(t.id);
            // Missing and empty texts are passed over here because they have no first or last
            // character to look at; EveryConstantHasATextInEveryLanguage reports them.
            if (!text || text->empty() || adjoining.count(t.id)) continue;
            EXPECT_NE(text->at(0), ' ') << t.name << " (" << lang << ") starts with a blank";
            EXPECT_NE(text->at(text->length() - 1), ' ') << t.name << " (" << lang << ") ends with a blank";
        }
    }
}

// Pins the actual characters, where kRules asks only for a length of one: 1,234,567 in English and
// 1.234.567 in the other three languages.
TEST(GeneratedTexts, FirstTextIsEachLanguagesDigitSeparator) {
    const Ref<IniFile> ini = generatedFile();
    EXPECT_EQ(TextTable::fromIni(ini, "en")->get(TXT_DIGIT_SEPARATOR)->str(), ",");
    for (const char* lang : {"de", "pt", "it"}) {
        EXPECT_EQ(TextTable::fromIni(ini, lang)->get(TXT_DIGIT_SEPARATOR)->str(), ".") << lang;
    }
}

// The interpreter itself, found once: launcher scripts in PATH can cost more than the
// generator's own run.
std::string python() {
    // A function-local static runs the lookup on the first call only; later calls return the
    // stored path.
    static const std::string path = [] {
        testkit::CommandResult r = testkit::runTool({"python3", "-c", "import sys; print(sys.executable)"});
        // Keeps the output up to the first line break, or the whole of it if there is none.
        std::string exe = r.ok() ? r.out.substr(0, r.out.find('\n')) : std::string();
        // If the lookup fails or prints nothing, the plain command name is used and PATH decides
        // again.
        return exe.empty() ? std::string("python3") : exe;
    }();
    return path;
}

// Only runs the generator and hands back the result; the calling test judges the exit code and the
// error output.
testkit::CommandResult checkTable(const std::string& tablePath) {
    return testkit::runTool({python(), TEXT_GENERATOR_PATH, tablePath, "--check"});
}

// The generator on a table of the test's own.
testkit::CommandResult checkTable(const testkit::TempDir& dir, const std::string& table) {
    const std::string path = dir.file("texts.txt");
    // The stream is a temporary, so it is closed and flushed at the end of this statement, before
    // the generator opens the file. Binary mode keeps the bytes as given. A later call with the
    // same directory overwrites the earlier table.
    std::ofstream(path, std::ios::binary) << table;
    return checkTable(path);
}

// The second table jumps from 0 to 5, so gaps between numbers are allowed. Its accented letters
// are UTF-8 in the table but lie within Latin-1, and the blanks inside the quotes of " x " are
// accepted.
TEST(TextGenerator, AcceptsTheRepositorysTableAndAWellFormedOne) {
    const testkit::CommandResult own = checkTable(TEXT_TABLE_PATH);
    EXPECT_TRUE(own.ok()) << own.describe();
    testkit::TempDir dir;
    const std::string good =
        "0 TXT_SEP | separator\n  en \",\"\n  de \".\"\n  pt \".\"\n  it \".\"\n"
        "5 TXT_FIVE | later number\n  en \" x \"\n  de \"\xC3\xA4\"\n  pt \"\xC3\xA7\"\n  it \"\xC3\xA8\"\n";
    const testkit::CommandResult r = checkTable(dir, good);
    EXPECT_TRUE(r.ok()) << r.describe();
}

// Apart from its one flaw a case is meant to be well formed, so the refusal can be traced to that
// flaw.
TEST(TextGenerator, RefusesTablesThatWouldBreakTheFile) {
    // The three other languages, kept complete so that a case about the English text does not also
    // fail for a missing language.
    const std::string langs = "  de \"d\"\n  pt \"p\"\n  it \"i\"\n";
    // The message is a fragment looked for in the generator's error output, not the full line.
    struct Case {
        const char* what;
        std::string table;
        const char* message;
    };
    const Case cases[] = {
        {"character outside Latin-1", "0 TXT_A | a\n  en \"10 \xE2\x82\xAC\"\n" + langs, "Latin-1"},
        {"control character", "0 TXT_A | a\n  en \"a\tb\"\n" + langs, "control"},
        {"missing language", "0 TXT_A | a\n  en \"a\"\n  de \"d\"\n", "lacks"},
        {"empty English text", "0 TXT_A | a\n  en \"\"\n" + langs, "empty English"},
        {"number repeated", "3 TXT_A | a\n  en \"a\"\n" + langs + "3 TXT_B | b\n  en \"b\"\n" + langs, "does not follow"},
        {"numbers out of order", "3 TXT_A | a\n  en \"a\"\n" + langs + "2 TXT_B | b\n  en \"b\"\n" + langs, "does not follow"},
        {"name used twice", "1 TXT_A | a\n  en \"a\"\n" + langs + "2 TXT_A | b\n  en \"b\"\n" + langs, "twice"},
        {"name without prefix", "1 SAME_DISK | a\n  en \"a\"\n" + langs, "TXT_"},
        {"unknown language", "1 TXT_A | a\n  en \"a\"\n  fr \"f\"\n" + langs, "unknown language"},
        {"unquoted text", "1 TXT_A | a\n  en a\n" + langs, "neither"},
    };
    testkit::TempDir dir;
    for (const Case& c : cases) {
        const testkit::CommandResult r = checkTable(dir, c.table);
        // Tells a generator that could not be run from one that ran and refused the table.
        EXPECT_TRUE(r.started) << c.what;
        EXPECT_NE(r.exitCode, 0) << c.what;
        // A nonzero exit code alone could come from some other failure, so the error output must
        // also name the expected reason.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    }
}

}  // namespace
