#pragma once
// The program's process-wide resources, loaded once at start-up and read-only
// afterwards, so readers on any thread need no lock: the three fonts, the pictures
// and animations of the embedded archive, and the text table. A resource missing from
// the archive (or not decodable) leaves its reference empty; its users then show
// nothing in its place.
#include <string_view>

#include "app/TextTable.h"
#include "runtime/core/Containers.h"
#include "runtime/gui/Image.h"
#include "runtime/gui/WinFont.h"

using ImageList = TList<Ref<Image>>;

// The four pictures of a round button, in the order of its files.
struct ButtonImages {
    Ref<Image> normal, hover, hoverPressed, pressed;
};

// The pictures of one kind (disk, partition, image) in its sizes and tile looks.
struct KindImages {
    Ref<Image> small16, heading32, tile, tileSeveral, tileDisabled, tileHover;
};

struct ResourceSet {
    Ref<Image> logo;
    Ref<WinFont> normalFont, boldFont, titleFont;
    Ref<Image> dummyIcon, optionsIcon, optionsHeading, copyTypeHeading;
    KindImages disk, partition, image;  // image has no tileSeveral
    ButtonImages help, close;
    Ref<Image> speedTestButton;
    Ref<Image> usedBlocksOn, usedBlocksOff, usedBlocksDisabled;
    Ref<ImageList> runFrames;
    Ref<Image> frameIcon;
    Ref<ImageList> logoFrames;
    // Copy-type arrows by [source kind - 1][target kind - 1] (1 disk, 2 partition,
    // 3 image); image to image has none.
    Ref<Image> arrow[3][3];
    Ref<Image> formatIcon;
};

class Resources {
public:
    // The embedded file of the logo picture.
    static constexpr const char* kLogoFile = "vantora.logo.gif";

    // Loads every resource of the program and returns true (a missing resource only
    // leaves its reference empty).
    static bool load();

    // The resources that load() set (all empty before).
    static const ResourceSet& get();

    // The first picture of an embedded GIF file; null when the file is missing or
    // cannot be decoded.
    static Ref<Image> loadGif(std::string_view name);
    // Every picture of an embedded GIF file in file order (an animation's frames); an
    // empty list when the file is missing or cannot be decoded.
    static Ref<ImageList> loadGifFrames(std::string_view name);

    // The text table of the user-interface language; null before load.
    static Ref<TextSource> texts();
    // Replaces the text table (load does this; tests install their own).
    static void setTexts(Ref<TextSource> texts);
};

// Text id of the user-interface language; null when the table has no such text.
Ref<String> uiText(TextId id);
