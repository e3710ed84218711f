#pragma once
// The product configuration: the text lines that the information panel's header (lines
// 0 to 3) and the About dialog (lines 4 to 17) show; line 12 names the user-interface
// language. The program carries the text scrambled; start-up builds the lines once and
// everything reads them afterwards.
#include <string_view>

#include "runtime/core/String.h"

class Config {
public:
    // Builds the lines from the program's own configuration text.
    static void build();
    // Builds the lines from another plain configuration text (tests, other editions).
    static void buildFrom(std::string_view plainText);

    // Line index; null when index is not below the number of lines.
    static Ref<String> line(u32 index);
    static u32 lineCount();
};

// The text with every character below 32 removed, except line feed (10).
Ref<String> splitLines(std::string_view text);
