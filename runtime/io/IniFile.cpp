/*
 * Turns INI text into lists of sections and entries and looks values up in them. IniFile::create()
 * fetches the text from an embedded or a host file and passes it to parse(), which feeds it line
 * by line to parseLine(). The section opened last is carried from line to line and receives the
 * entries that follow. Lookups scan the lists in order, so file order decides between duplicates.
 */
#include "runtime/io/IniFile.h"

#include "runtime/io/CharReader.h"
#include "runtime/io/EmbFile.h"
#include "runtime/io/File.h"

namespace {

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool sameName(const Ref<String>& a, std::string_view b) { return a && a->equalsIgnoreCase(b); }

// current is the caller's variable: a header line replaces it, and later calls add their entries
// to the section it then refers to.
void parseLine(std::string_view line, Ref<IniSection>& current, TList<Ref<IniSection>>& sections) {
    line = trimBlanks(line);
    if (line.empty() || line[0] == ';') return;
    if (line[0] == '[') {
        std::string_view name = line.substr(1);
        // Searching from the right lets a name contain ']': "[a]b] x" gives "a]b", and the text
        // after the last bracket is ignored.
        const size_t close = name.rfind(']');
        if (close != std::string_view::npos) name = name.substr(0, close);
        current = IniSection::create(str(trimBlanks(name)));
        sections.append(current);
        return;
    }
    if (!current) return;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        current->add(IniEntry::create(str(""), str(line)));
        return;
    }
    // Only the first '=' separates, so "a = b = c" gives key "a" and value "b = c".
    current->add(IniEntry::create(str(trimBlanks(line.substr(0, eq))), str(trimBlanks(line.substr(eq + 1)))));
}

}  // namespace

Ref<IniEntry> IniEntry::create(Ref<String> key, Ref<String> value) {
    // Null arguments become empty strings here, which is what lets key() and value() promise never
    // to be null.
    return Ref<IniEntry>(new IniEntry(key ? std::move(key) : str(""), value ? std::move(value) : str("")));
}

Ref<IniSection> IniSection::create(Ref<String> name) { return Ref<IniSection>(new IniSection(std::move(name))); }

IniSection::IniSection(Ref<String> name) : name_(name ? std::move(name) : str("")), entries_(TList<Ref<IniEntry>>::create()) {}

Ref<String> IniSection::value(std::string_view key) const {
    for (const Ref<IniEntry>& e : *entries_)
        if (sameName(e->key(), key)) return e->value();
    return nullptr;
}

IniFile::IniFile() : sections_(TList<Ref<IniSection>>::create()) {}

Ref<IniFile> IniFile::parse(std::string_view text) {
    Ref<IniFile> ini(new IniFile);
    // Left in place, the mark would stick to the first line, and a header there would no longer
    // begin with '['.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    Ref<CharReader> reader = CharReader::create(BytesInStrm::create(text));
    Ref<IniSection> current;
    while (Ref<String> line = reader->readLine()) parseLine(line->view(), current, *ini->sections_);
    return ini;
}

Ref<IniFile> IniFile::create(std::string_view name) {
    if (EmbFile::isEmbeddedName(name)) {
        Ref<EmbFile> emb = EmbFile::open(name);
        return emb ? parse(emb->content()->view()) : nullptr;
    }
    Ref<File> file = File::open(name);
    if (!file) return nullptr;
    const u64 size = file->size();
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    if (size > EmbFile::kMaxSize) return nullptr;
    std::string text(size, '\0');
    // A short read counts as failure, so a partly read file is never parsed.
    return file->readAt(0, text.data(), static_cast<u32>(size)) == size ? parse(text) : nullptr;
}

Ref<IniSection> IniFile::section(std::string_view name) const {
    for (const Ref<IniSection>& s : *sections_)
        if (sameName(s->name(), name)) return s;
    return nullptr;
}

Ref<String> IniFile::value(size_t sectionIndex, std::string_view key) const {
    Ref<IniSection> s = section(sectionIndex);
    return s ? s->value(key) : nullptr;
}

// Only the first section of that name is searched: a key that occurs just in a later section of
// the same name is not found.
Ref<String> IniFile::value(std::string_view sectionName, std::string_view key) const {
    Ref<IniSection> s = section(sectionName);
    return s ? s->value(key) : nullptr;
}
