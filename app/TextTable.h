#pragma once
// The numbered user-interface texts of one language.
//
// The text number of a text is the position (from 0) of its section in the INI-style
// text file; section names are not read. Each section holds one key per language code
// ("de", "en", "pt", "it") whose value is the text between one leading and one trailing
// delimiter character. Number 0 is the digit-group separator of the language.
#include <string_view>

#include "app/TextIds.h"
#include "runtime/core/Containers.h"
#include "runtime/core/String.h"

class IniFile;

// What every consumer of texts sees.
class TextSource : public virtual Object {
public:
    // Text number n; null when there is none.
    virtual Ref<String> get(u32 number) const = 0;
};

class TextTable : public TextSource {
public:
    // Reads the INI file of that name (an embedded file for a plain name) for one
    // language. Never null: a file that cannot be opened gives an empty table.
    static Ref<TextTable> create(std::string_view fileName, std::string_view language);
    // The same from a parsed file; a null file gives an empty table.
    static Ref<TextTable> fromIni(const Ref<IniFile>& ini, std::string_view language);

    // Number of sections the file has.
    u32 count() const noexcept { return static_cast<u32>(texts_->size()); }
    // Null past the last section and for a section without the language's key.
    Ref<String> get(u32 number) const override;

private:
    TextTable() : texts_(TVector<Ref<String>>::create()) {}
    Ref<TVector<Ref<String>>> texts_;
};
