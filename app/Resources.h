#pragma once
// The program's process-wide resources, loaded once at start-up and read-only
// afterwards, so readers on any thread need no lock.
#include "app/TextTable.h"

class Resources {
public:
    // Loads every resource of the program and returns true (a missing resource only
    // leaves its reference empty).
    static bool load();

    // The text table of the user-interface language; null before load.
    static Ref<TextSource> texts();
    // Replaces the text table (load does this; tests install their own).
    static void setTexts(Ref<TextSource> texts);
};

// Text id of the user-interface language; null when the table has no such text.
Ref<String> uiText(TextId id);
