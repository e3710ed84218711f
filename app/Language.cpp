/*
 * Maps a configuration line to a language code by searching it for the words of a small ordered
 * table.
 */
#include "app/Language.h"

#include "app/Config.h"

namespace {

// Configuration line that names the language.
constexpr u32 kLanguageLine = 12;

struct LanguageName {
    const char* word;
    const char* code;
};

// Order is priority: a line with both "italian" and "English" gives "en".
constexpr LanguageName kLanguageNames[] = {
    {"English", "en"},
    {"italian", "it"},
    {"Portugues", "pt"},
};

}  // namespace

Ref<String> uiLanguageCode() {
    const Ref<String> line = Config::line(kLanguageLine);
    for (const LanguageName& l : kLanguageNames) {
        if (line && line->indexOf(l.word) >= 0) return str(l.code);
    }
    return str("de");
}
