/*
 * Fills one process-wide set of pictures and fonts at start-up and hands it out by reference.
 * Resources::load builds the set in a local object and moves it into its static at the end. The
 * text table has a static of its own, so setTexts can replace it without touching the pictures.
 * All GIF files go through openGif, from which loadGif takes one picture and loadGifFrames the
 * whole sequence.
 */
#include "app/Resources.h"

#include "app/Language.h"
#include "runtime/gui/GifDecoder.h"
#include "runtime/io/EmbFile.h"

namespace {

// The embedded file of the numbered texts of all languages.
constexpr const char* kTextFile = "vantora.i18n.txt";

// Set on the start-up path before any other thread reads it.
Ref<TextSource>& storedTexts() {
    static Ref<TextSource> texts;
    return texts;
}

ResourceSet& stored() {
    static ResourceSet set;
    return set;
}

Ref<GifFilter> openGif(std::string_view name) {
    Ref<EmbFile> file = EmbFile::open(name);
    if (!file) return nullptr;
    return GifFilterFactory::create(file, RemoteBitmapFactory::create());
}

Ref<Image> gif(const std::string& name) { return Resources::loadGif(name); }

// File names are built from the kind: "harddisk" gives harddisk16.gif and grayharddisk64x51.gif.
// Without several, tileSeveral stays empty and no file is looked up for it.
KindImages kindImages(const std::string& kind, bool several) {
    KindImages k;
    k.small16 = gif(kind + "16.gif");
    k.heading32 = gif(kind + "32.gif");
    k.tile = gif(kind + "64x51.gif");
    if (several) k.tileSeveral = gif(kind + ".mult.64x51.gif");
    k.tileDisabled = gif("gray" + kind + "64x51.gif");
    k.tileHover = gif(kind + "64x51mouse.gif");
    return k;
}

ButtonImages buttonImages(const std::string& base) {
    // The order must match the fields of ButtonImages: normal, hover, hoverPressed, pressed.
    return {gif(base + ".gif"), gif(base + "-m.gif"), gif(base + "-mp.gif"), gif(base + "-p.gif")};
}

void loadArrows(ResourceSet& r) {
    const char letter[] = {'d', 'p', 'i'};
    // s is the source and t the target, so [0][1] loads arrow_dp.gif.
    for (size_t s = 0; s < 3; ++s)
        for (size_t t = 0; t < 3; ++t)
            if (s != 2 || t != 2) r.arrow[s][t] = gif(std::string("arrow_") + letter[s] + letter[t] + ".gif");
}

}  // namespace

// In the resource order of the program: logo, fonts, icons, tiles, buttons, the
// animations and the frame icon, the text table, the arrows and the format icon.
bool Resources::load() {
    ResourceSet r;
    r.logo = gif(kLogoFile);
    r.normalFont = WinFont::create("vtr_n7.fnt");
    r.boldFont = WinFont::create("vtr_b7.fnt");
    r.titleFont = WinFont::create("vtr_b13.fnt");
    r.dummyIcon = gif("dummyicon.gif");
    r.optionsIcon = gif("opticon.gif");
    r.optionsHeading = gif("opticonbig.gif");
    r.copyTypeHeading = gif("cycle32.gif");
    r.disk = kindImages("harddisk", true);
    r.image = kindImages("image", false);
    r.partition = kindImages("partition", true);
    r.help = buttonImages("bthelp");
    r.close = buttonImages("btclose");
    r.speedTestButton = gif("btspeedtest.gif");
    r.usedBlocksOn = gif("vantora.sievraon.gif");
    r.usedBlocksOff = gif("vantora.sievraoff.gif");
    r.usedBlocksDisabled = gif("vantora.sievradisabled.gif");
    r.runFrames = loadGifFrames("run.gif");
    r.frameIcon = gif("vantora.icon.16.aura.gif");
    r.logoFrames = loadGifFrames("vantora.sheep.ani.gif");
    // The language is read from the configuration here, so that has to be available before load
    // runs.
    setTexts(TextTable::create(kTextFile, sv(uiLanguageCode())));
    loadArrows(r);
    r.formatIcon = gif("format16.gif");
    // get returns a reference to this same object, so a second load changes what earlier callers
    // see through it.
    stored() = std::move(r);
    return true;
}

const ResourceSet& Resources::get() { return stored(); }

Ref<Image> Resources::loadGif(std::string_view name) {
    Ref<GifFilter> f = openGif(name);
    // next must succeed before image has a picture to give.
    return f && f->next() ? f->image() : nullptr;
}

Ref<ImageList> Resources::loadGifFrames(std::string_view name) {
    Ref<ImageList> list = ImageList::create();
    if (Ref<GifFilter> f = openGif(name))
        while (f->next())
            if (Ref<Image> img = f->image()) list->append(img);
    return list;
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
