/*
 * Turns USB HID usage numbers into key codes and typed characters, and back again, using one
 * process-wide character map behind a mutex. Map text is parsed into a local table, which replaces
 * the shared one once the whole text has parsed. Lookups in the map call ensureLoaded first and
 * then take the lock themselves. Special keys come from a fixed switch that needs neither map nor
 * lock.
 */
#include "runtime/gui/Keyboard.h"

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/io/EmbFile.h"

namespace {
struct KeyChars {
    u8 plain = 0, shift = 0, altgr = 0;
};
using Map = std::array<KeyChars, 256>;

// The mutex guards both map and loaded; loaded turns true with the first map stored and is not
// reset.
struct Layout {
    std::mutex mutex;
    Map map{};
    bool loaded = false;
};

Layout& layout() {
    static Layout* l = new Layout;  // outlives every thread that types
    return *l;
}

// Special keys by USB HID usage.
u32 specialCode(u32 usage) {
    switch (usage) {
        case 0x29: return KeyCode::Escape;
        case 0x3A: return KeyCode::F1;
        case 0x3B: return KeyCode::F2;
        case 0x3C: return KeyCode::F3;
        case 0x3D: return KeyCode::F4;
        case 0x2B: return KeyCode::Tab;
        case 0x2A: return KeyCode::Backspace;
        case 0x28: case 0x58: return KeyCode::Enter;
        case 0x2C: return KeyCode::Select;
        case 0x52: return KeyCode::Up;
        case 0x50: return KeyCode::Left;
        case 0x51: return KeyCode::Down;
        case 0x4F: return KeyCode::Right;
        case 0x4A: return KeyCode::Home;
        case 0x4D: return KeyCode::End;
        case 0x4B: return KeyCode::PageUp;
        case 0x4E: return KeyCode::PageDown;
        case 0x4C: return KeyCode::Delete;
        case 0x49: return KeyCode::Insert;
        case 0x56: return KeyCode::Minus;
        case 0x57: return KeyCode::Plus;
        default: return KeyCode::None;
    }
}

bool parseChar(const std::string& tok, u8* out) {
    // A lone dash means no character, so a key that types a minus sign has to be written as 0x2D.
    if (tok == "-") { *out = 0; return true; }
    // One byte stands for itself: "3" is the digit, not the value 3. A UTF-8 letter outside ASCII
    // has several bytes and is refused, so it needs the 0xHH form.
    if (tok.size() == 1) { *out = static_cast<u8>(tok[0]); return true; }
    if (tok.size() == 4 && tok[0] == '0' && (tok[1] == 'x' || tok[1] == 'X')) {
        const Ref<String> s = String::create(tok);
        bool ok = false;
        const u64 v = s->toU64(&ok, true);
        if (!ok || v > 0xFF) return false;
        *out = static_cast<u8>(v);
        return true;
    }
    return false;
}

std::vector<std::string> tokens(std::string_view line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        if (i >= line.size()) break;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
        out.emplace_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// A '#' starts a comment only at the start of a line or after a blank, so "#" can
// itself be a character of the map ("20 3 0x23").
std::string_view stripComment(std::string_view line) {
    for (size_t i = 0; i < line.size(); ++i)
        if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) return line.substr(0, i);
    return line;
}

bool parseMap(std::string_view text, Map& map) {
    map = Map{};
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        const auto tok = tokens(stripComment(text.substr(pos, nl - pos)));
        pos = nl + 1;
        if (tok.empty()) continue;
        if (tok.size() < 2 || tok.size() > 4) return false;
        bool ok = false;
        const u64 usage = String::create(tok[0])->toU64(&ok, true);
        if (!ok || usage > 0xFF) return false;
        // Starts at zero so that omitted columns mean none: "1c y Y" leaves altgr at 0. A later
        // line for the same usage replaces the entire entry.
        KeyChars k;
        if (!parseChar(tok[1], &k.plain)) return false;
        if (tok.size() > 2 && !parseChar(tok[2], &k.shift)) return false;
        if (tok.size() > 3 && !parseChar(tok[3], &k.altgr)) return false;
        map[usage] = k;
    }
    return true;
}

// Copies the flag and releases the lock before loading, because loadMapText takes the same
// non-recursive mutex. If loading fails the flag stays false, so the next lookup tries again.
void ensureLoaded() {
    bool loaded;
    {
        std::lock_guard<std::mutex> g(layout().mutex);
        loaded = layout().loaded;
    }
    if (!loaded) Keyboard::loadMap("us.klayout");
}
}  // namespace

bool Keyboard::loadMapText(std::string_view text) {
    Map m;
    if (!parseMap(text, m)) return false;
    std::lock_guard<std::mutex> g(layout().mutex);
    layout().map = m;
    layout().loaded = true;
    return true;
}

bool Keyboard::loadMap(std::string_view name) {
    Ref<EmbFile> f = EmbFile::open(name);
    if (!f) return false;
    return loadMapText(f->content()->view());
}

KeyStroke Keyboard::translate(u32 usage, u32 modifiers) {
    ensureLoaded();
    KeyStroke k;
    k.code = specialCode(usage);
    // The map has 256 entries, so a larger usage must not reach the index below.
    if (usage > 0xFF) return k;
    std::lock_guard<std::mutex> g(layout().mutex);
    const KeyChars& c = layout().map[usage];
    // AltGr wins over Shift and has no fallback, while a missing shift character falls back to the
    // plain one.
    if (modifiers & KeyMod::AltGr) k.ch = c.altgr;
    else if (modifiers & KeyMod::Shift) k.ch = c.shift ? c.shift : c.plain;
    else k.ch = c.plain;
    return k;
}

// Scans upwards, so the lowest usage wins where two share a code: Enter gives 0x28, not 0x58.
u32 Keyboard::usageOf(u32 code) {
    if (code == KeyCode::None) return 0;
    for (u32 u = 0; u < 256; ++u)
        if (specialCode(u) == code) return u;
    return 0;
}

bool Keyboard::findKey(u8 ch, u32* usage, u32* modifiers) {
    ensureLoaded();
    std::lock_guard<std::mutex> g(layout().mutex);
    const Map& m = layout().map;
    // Plain characters are searched first, then shift, then altgr, so a character found on several
    // levels is reported with no modifier if possible.
    for (u32 pass = 0; pass < 3; ++pass) {
        for (u32 u = 0; u < 256; ++u) {
            const u8 c = pass == 0 ? m[u].plain : pass == 1 ? m[u].shift : m[u].altgr;
            // 0 marks an empty slot, so a search for it fails instead of matching a key without a
            // character.
            if (c == ch && ch != 0) {
                *usage = u;
                *modifiers = pass == 0 ? 0 : pass == 1 ? KeyMod::ShiftLeft : KeyMod::AltGr;
                return true;
            }
        }
    }
    return false;
}
