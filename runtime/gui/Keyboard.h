#pragma once
// Keys: the toolkit's special-key codes, modifier bits and keyboard layouts.
//
// A display reports physical keys as USB HID usage numbers (the same numbers on every
// layout). The loaded keyboard map turns a usage and the modifiers into the typed
// character; special keys get a code of their own (KeyCode), independent of the map.
//
// Keyboard map file (text, one key a line; '#' starts a comment):
//   <usage in hex> <plain> [<shift> [<altgr>]]
// each character written as itself or as 0xHH (Latin-1); "-" for none. Example:
//   1c  y  Y        # the key right of T types y on a German layout
#include <string_view>

#include "runtime/core/String.h"

namespace KeyCode {
constexpr u32 None = 0;
constexpr u32 Escape = 1;   // closes or cancels
constexpr u32 F1 = 2;       // help
constexpr u32 F2 = 3;
constexpr u32 F3 = 4;
constexpr u32 F4 = 5;       // About
constexpr u32 Tab = 0x0F;
constexpr u32 Backspace = 0x0E;
constexpr u32 Enter = 0x1C;
constexpr u32 Select = 0x47;    // the space bar: selects or toggles
constexpr u32 Up = 0x55;
constexpr u32 Left = 0x56;
constexpr u32 Down = 0x57;
constexpr u32 Right = 0x58;
constexpr u32 Home = 0x59;
constexpr u32 End = 0x5A;
constexpr u32 PageUp = 0x5B;
constexpr u32 Minus = 0x5C;     // keypad minus: shrinks
constexpr u32 PageDown = 0x5D;
constexpr u32 Delete = 0x5E;
constexpr u32 Insert = 0x5F;
constexpr u32 Plus = 0x60;      // keypad plus: grows
}  // namespace KeyCode

namespace KeyMod {
constexpr u32 ShiftLeft = 0x10;
constexpr u32 ShiftRight = 0x20;
constexpr u32 AltLeft = 0x40;
constexpr u32 CtrlLeft = 0x80;
constexpr u32 CtrlRight = 0x100;
constexpr u32 AltGr = 0x200;
constexpr u32 Shift = ShiftLeft | ShiftRight;
constexpr u32 Ctrl = CtrlLeft | CtrlRight;
}  // namespace KeyMod

// What one physical key yields.
struct KeyStroke {
    u32 code = KeyCode::None;
    u8 ch = 0;
};

class QRT_API Keyboard {
public:
    // Loads the embedded map of that name ("/emb/de.klayout") as the process's layout.
    // False (and the layout unchanged) when the file is missing or has a bad line.
    static bool loadMap(std::string_view name);
    static bool loadMap(const Ref<String>& name) { return loadMap(sv(name)); }
    // Parses map text; false on a bad line. Used by loadMap.
    static bool loadMapText(std::string_view text);
    // The key code and character of a physical key under the modifiers. Without a
    // loaded map the "us.klayout" map is loaded on first use.
    static KeyStroke translate(u32 usage, u32 modifiers);
    // A physical key and modifiers that type ch under the current map; false if none.
    static bool findKey(u8 ch, u32* usage, u32* modifiers);
    // The physical key of a special-key code; 0 when no key gives it.
    static u32 usageOf(u32 code);
};
