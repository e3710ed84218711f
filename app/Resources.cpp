#include "app/Resources.h"

#include "app/Language.h"

namespace {

// The embedded file of the numbered texts of all languages.
constexpr const char* kTextFile = "vantora.i18n.txt";

// Set on the start-up path before any other thread reads it.
Ref<TextSource>& storedTexts() {
    static Ref<TextSource> texts;
    return texts;
}

}  // namespace

bool Resources::load() {
    // The logo, the fonts, the GIF images and the animations come before and after the
    // text table in the resource order; the window toolkit's loader provides them.
    setTexts(TextTable::create(kTextFile, sv(uiLanguageCode())));
    return true;
}

Ref<TextSource> Resources::texts() {
    return storedTexts();
}

void Resources::setTexts(Ref<TextSource> texts) {
    storedTexts() = std::move(texts);
}

Ref<String> uiText(TextId id) {
    const Ref<TextSource> texts = Resources::texts();
    return texts ? texts->get(id) : Ref<String>();
}
