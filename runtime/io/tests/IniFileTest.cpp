/*
 * Checks the INI parser on text held in memory, then the choice between archive and rooted files
 * when opening by name. Sections and entries keep their file order and can be reached by index or
 * by name, and anything not found comes back as null. Values are compared raw, with quotes and
 * inner comment signs still in place.
 */
#include <gtest/gtest.h>

#include "runtime/io/IniFile.h"
#include "IoFixture.h"

namespace {

// Needs i below entryCount, as entry gives null past the end.
std::string keyOf(const Ref<IniSection>& s, size_t i) { return s->entry(i)->key()->str(); }
std::string valueOf(const Ref<IniSection>& s, size_t i) { return s->entry(i)->value()->str(); }

TEST(IniFile, DuplicateSectionsStayInFileOrder) {
    Ref<IniFile> ini = IniFile::parse(
        "[text]\nde = \"Eins\"\nen = \"One\"\n"
        "[text]\nen = \"Two\"\n"
        "[other]\nx = 1\n"
        "[text]\nde = \"Drei\"\n");
    // Sections of one name are not merged, so callers can use the index as a number for the text.
    ASSERT_EQ(ini->sectionCount(), 4u);
    const char* names[] = {"text", "text", "other", "text"};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(ini->section(i)->name()->str(), names[i]) << i;
    EXPECT_EQ(sv(ini->value(0, "de")), "\"Eins\"");
    // The lookup by index stays in its section, though sections 0 and 3 of the same name have this
    // key.
    EXPECT_EQ(ini->value(1, "de"), nullptr);  // the second section has no de
    EXPECT_EQ(sv(ini->value(1, "en")), "\"Two\"");
    EXPECT_EQ(sv(ini->value(3, "de")), "\"Drei\"");
    // By name: the first section of that name.
    EXPECT_EQ(sv(ini->value("TEXT", "EN")), "\"One\"");
    // One past the last index.
    EXPECT_EQ(ini->section(4), nullptr);
    EXPECT_EQ(ini->section("missing"), nullptr);
    EXPECT_EQ(ini->value(9, "de"), nullptr);
}

TEST(IniFile, LineGrammar) {
    // CRLF and LF mixed, comments, blank lines, keys without '=', raw values, no final
    // newline, entries before the first section, a BOM.
    Ref<IniFile> ini = IniFile::parse(
        "\xEF\xBB\xBF" "orphan = dropped\r\n"
        "; comment before\r\n"
        "[PV]\r\n"
        "\r\n"
        "   ; indented comment\n"
        "1234:5679\r\n"
        "  1234:567A  =  svc.usbstorage  \r\n"
        "k = a = b ; not a comment\n"
        "empty =\n"
        "\t[ CLASS ] trailing\n"
        "08:50:*=svc.usbstorage extra words");
    ASSERT_EQ(ini->sectionCount(), 2u);
    Ref<IniSection> pv = ini->section("pv");
    ASSERT_TRUE(pv);
    // Six lines follow the [PV] header before the next one; the blank and the comment drop out.
    ASSERT_EQ(pv->entryCount(), 4u);
    // A line without '=' becomes a value with an empty key. The colon does not separate, as the
    // next entry shows.
    EXPECT_EQ(keyOf(pv, 0), "");
    EXPECT_EQ(valueOf(pv, 0), "1234:5679");
    EXPECT_EQ(keyOf(pv, 1), "1234:567A");
    EXPECT_EQ(valueOf(pv, 1), "svc.usbstorage");
    EXPECT_EQ(keyOf(pv, 2), "k");
    // Only the first '=' splits the line, and a semicolon starts a comment only at the beginning
    // of a line.
    EXPECT_EQ(valueOf(pv, 2), "a = b ; not a comment");
    EXPECT_EQ(keyOf(pv, 3), "empty");
    // With an '=' and nothing behind it the value is empty but present, not null.
    EXPECT_EQ(valueOf(pv, 3), "");
    EXPECT_EQ(pv->entry(4), nullptr);
    Ref<IniSection> cls = ini->section(1);
    // Blanks inside the brackets are trimmed and text after the closing one is ignored.
    EXPECT_EQ(cls->name()->str(), "CLASS");
    ASSERT_EQ(cls->entryCount(), 1u);
    EXPECT_EQ(valueOf(cls, 0), "svc.usbstorage extra words");
    // Entries before the first header belong to no section and are dropped.
    EXPECT_EQ(ini->value("orphan", "orphan"), nullptr);
}

TEST(IniFile, EmptyAndCommentOnlyTextHaveNoSections) {
    // The last text has a valid entry but no header, so it yields nothing either.
    for (const char* text : {"", "\n\n", "; only\r\n;comments", "key=value\n"})
        EXPECT_EQ(IniFile::parse(text)->sectionCount(), 0u) << text;
}

TEST(IniFile, OpensEmbeddedAndRootedFiles) {
    iotest::ScopedRuntime rt;
    ASSERT_TRUE(iotest::writeFile(rt.emb() + "/usb.inf", "[PV]\nk=emb\n"));
    std::filesystem::create_directories(rt.root() + "/etc");
    // Same file name, different value: the value read tells which of the two files was opened.
    ASSERT_TRUE(iotest::writeFile(rt.root() + "/etc/usb.inf", "[PV]\nk=rooted\n"));
    EXPECT_EQ(sv(IniFile::create("usb.inf")->value("PV", "k")), "emb");
    EXPECT_EQ(sv(IniFile::create("/emb/usb.inf")->value("PV", "k")), "emb");
    EXPECT_EQ(sv(IniFile::create("/etc/usb.inf")->value("PV", "k")), "rooted");
    EXPECT_EQ(IniFile::create("missing.inf"), nullptr);
    // Refused although the path would lead back to the existing file.
    EXPECT_EQ(IniFile::create("/etc/../etc/usb.inf"), nullptr);
}

}  // namespace
