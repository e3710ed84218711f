#pragma once
// INI-style text: sections in file order, each a list of entries (key, raw value).
//
// Grammar, line by line (a line ends in LF or CRLF; the last may have neither):
//   - blank lines and lines whose first non-blank character is ';' are skipped;
//   - "[name]" starts a section; the name is the text between '[' and the last ']'
//     (or the end of the line when there is no ']'), trimmed of blanks. Sections with the
//     same name are all kept, in file order;
//   - "key = value": the key is the text before the first '=', the value everything after
//     it, both trimmed of blanks (space, tab) at their ends and otherwise raw: quotes,
//     ';' and further '=' stay in the value;
//   - a line without '=' is an entry with an empty key whose value is the trimmed line;
//   - entries before the first section header belong to no section and are dropped.
// A leading UTF-8 byte-order mark is skipped. Lookups by name (sections and keys) ignore
// ASCII letter case and answer the first match in file order.
#include <string_view>

#include "runtime/core/Containers.h"
#include "runtime/core/String.h"

class QRT_API IniEntry : public virtual Object {
public:
    static Ref<IniEntry> create(Ref<String> key, Ref<String> value);
    // Never null; empty for an entry without '='.
    const Ref<String>& key() const noexcept { return key_; }
    // Never null.
    const Ref<String>& value() const noexcept { return value_; }

private:
    IniEntry(Ref<String> key, Ref<String> value) : key_(std::move(key)), value_(std::move(value)) {}
    Ref<String> key_;
    Ref<String> value_;
};

class QRT_API IniSection : public virtual Object {
public:
    static Ref<IniSection> create(Ref<String> name);

    const Ref<String>& name() const noexcept { return name_; }
    size_t entryCount() const noexcept { return entries_->size(); }
    // Entry i in file order; null past the end.
    Ref<IniEntry> entry(size_t i) const { return entries_->get(i); }
    // All entries in file order (the section's own list: do not change it).
    const Ref<TList<Ref<IniEntry>>>& entries() const noexcept { return entries_; }
    // Value of the first entry with this key; null when there is none.
    Ref<String> value(std::string_view key) const;

    void add(Ref<IniEntry> e) { entries_->append(std::move(e)); }

private:
    explicit IniSection(Ref<String> name);
    Ref<String> name_;
    Ref<TList<Ref<IniEntry>>> entries_;
};

class QRT_API IniFile : public virtual Object {
public:
    // Opens a file by name and parses it; null when it cannot be read. A name without a
    // leading '/' or starting with "/emb/" is an embedded file (EmbFile); any other
    // absolute name is a file under the runtime root (File).
    static Ref<IniFile> create(std::string_view name);
    static Ref<IniFile> create(const Ref<String>& name) { return create(sv(name)); }
    // Parses text held in memory; never null.
    static Ref<IniFile> parse(std::string_view text);

    size_t sectionCount() const noexcept { return sections_->size(); }
    // Section i in file order; null past the end.
    Ref<IniSection> section(size_t i) const { return sections_->get(i); }
    // First section with that name; null when there is none.
    Ref<IniSection> section(std::string_view name) const;
    // All sections in file order (the file's own list: do not change it).
    const Ref<TList<Ref<IniSection>>>& sections() const noexcept { return sections_; }

    // Value of key in section i, or in the first section of that name; null when absent.
    Ref<String> value(size_t sectionIndex, std::string_view key) const;
    Ref<String> value(std::string_view sectionName, std::string_view key) const;

private:
    IniFile();
    Ref<TList<Ref<IniSection>>> sections_;
};
