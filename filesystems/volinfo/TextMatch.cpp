/*
 * Matches names against star patterns and splits text, each in one forward pass.
 */
#include "filesystems/volinfo/TextMatch.h"

[[nodiscard]] bool globMatch(const Ref<String>& nameIn, const Ref<String>& patternIn, bool caseSensitive) {
    Ref<String> name = nameIn ? nameIn : String::create();
    Ref<String> pattern = patternIn ? patternIn : String::create();
    if (!caseSensitive) {
        name = name->toUpper();
        pattern = pattern->toUpper();
    }
    // The views point into the strings held by name and pattern, which must outlive them.
    const std::string_view n = name->view();
    const std::string_view p = pattern->view();
    size_t i = 0, j = 0;
    while (j < p.size() && i < n.size()) {
        if (p[j] != '*') {
            if (p[j] != n[i]) return false;
            ++i;
            ++j;
            continue;
        }
        if (j + 1 == p.size()) return true;
        const char c = p[j + 1];
        // For "setup.exe" and "*.exe" the dot is found at 5, so i becomes 6 and j 2, and "exe" is
        // compared literally.
        const size_t at = n.find(c, i);
        i = at == std::string_view::npos ? n.size() : at + 1;
        j += 2;
    }
    // Leftover name text is a mismatch: "ab" against "abc" stops with i at 2.
    return i == n.size() && j == p.size();
}

[[nodiscard]] Ref<TList<Ref<String>>> splitString(const Ref<String>& text, char separator) {
    Ref<TList<Ref<String>>> parts = TList<Ref<String>>::create();
    const std::string_view t = sv(text);
    size_t i = 0;
    while (i < t.size()) {
        if (t[i] == separator) {
            ++i;
            continue;
        }
        const size_t end = t.find(separator, i);
        const size_t stop = end == std::string_view::npos ? t.size() : end;
        parts->append(str(t.substr(i, stop - i)));
        // Stops on the separator, which the next round skips; "/a//b" yields "a" and "b".
        i = stop;
    }
    return parts;
}
