#include "app/TextTable.h"

#include "runtime/io/IniFile.h"

namespace {

// The value without its leading and trailing delimiter; a value too short to hold both
// gives an empty text.
Ref<String> stripDelimiters(const Ref<String>& value) {
    if (value->length() < 2) return str("");
    return value->substring(1, value->length() - 2);
}

}  // namespace

Ref<TextTable> TextTable::create(std::string_view fileName, std::string_view language) {
    return fromIni(IniFile::create(fileName), language);
}

Ref<TextTable> TextTable::fromIni(const Ref<IniFile>& ini, std::string_view language) {
    Ref<TextTable> table(new TextTable);
    if (!ini) return table;
    const size_t n = ini->sectionCount();
    table->texts_->resize(n);
    for (size_t i = 0; i < n; ++i) {
        Ref<String> value = ini->section(i)->value(language);
        if (value) table->texts_->set(i, stripDelimiters(value));
    }
    return table;
}

Ref<String> TextTable::get(u32 number) const {
    return texts_->get(number);
}
