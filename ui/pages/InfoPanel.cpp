#include "ui/pages/InfoPanel.h"

#include "app/Resources.h"
#include "runtime/gui/Filler.h"
#include "runtime/gui/Layout.h"
#include "ui/widgets/UiFonts.h"

namespace {
constexpr u32 kTypeRow = 1, kSourceRow = 2, kTargetRow = 3, kOptionsRow = 4;
constexpr Dim kIconSize{16, 16};
constexpr s32 kItemGap = 3;

// Copy-type texts by [source][target] place (0 disk, 1 partition, 2 image).
constexpr TextId kTypeTexts[3][3] = {
    {TXT_COPY_DISK_TO_DISK, TXT_COPY_DISK_TO_PARTITION, TXT_COPY_DISK_TO_IMAGE},
    {TXT_COPY_PARTITION_TO_DISK, TXT_COPY_PARTITION_TO_PARTITION, TXT_COPY_PARTITION_TO_IMAGE},
    {TXT_COPY_IMAGE_TO_DISK, TXT_COPY_IMAGE_TO_PARTITION, TXT_NOT_CHOSEN}};

int placeOfKind(int k) { return k == 1 ? 0 : k == 2 ? 1 : 2; }

Ref<ImageField> makeIcon(Ref<Image> image) {
    Ref<ImageField> f = ImageField::create(std::move(image), kIconSize);
    f->setAlignment(3);
    return f;
}

Ref<Label> makeValueText(Ref<String> text) {
    Ref<Label> l = Label::create(std::move(text), UiFonts::normal(), 0);
    l->setAlignment(3);
    return l;
}

Ref<Comp> makeItemRow() {
    Ref<Comp> c = Comp::create();
    c->setLayout(HLayout::create(kItemGap));
    c->setAlignment(1);
    return c;
}
}  // namespace

Ref<InfoPanel> InfoPanel::create() {
    Ref<InfoPanel> p(new InfoPanel());
    p->buildLayout();
    return p;
}

void InfoPanel::buildLayout() {
    root_ = Container::create(1, 0x306090, 0xFFFFFF, 12);
    root_->setLayout(HLayout::create());
    root_->setInsets({10, 8, 10, 8});
    table_ = Table::create(4, 5);
    table_->setGaps(6, 8);
    (void)table_->set(0, 0, Label::create(uiText(TXT_INFO_HEADING), UiFonts::bold(), kHighlight));
    constexpr TextId kCaptions[kSteps] = {TXT_TITLE_COPY_TYPE, TXT_SOURCE, TXT_TARGET, TXT_TITLE_OPTIONS};
    for (u32 i = 0; i < kSteps; ++i) {
        const u32 row = i + 1;
        stepLabel_[i] = Label::create(uiText(kCaptions[i]), UiFonts::bold(), kCaption);
        stepLabel_[i]->setAlignment(1);
        (void)table_->set(0, row, stepLabel_[i]);
        (void)table_->set(2, row, Filler::create(10, 1));
        headerLine_[i] = Label::create(str(""), UiFonts::bold(), kHeaderColour);
        headerLine_[i]->setAlignment(3);
        (void)table_->set(3, row, headerLine_[i]);
    }
    (void)table_->set(1, kTypeRow, makeCell(kTypeRow, &typeIcon_, &typeText_));
    (void)table_->set(1, kSourceRow, makeCell(kSourceRow, &sourceIcon_, &sourceText_));
    (void)table_->set(1, kTargetRow, makeCell(kTargetRow, &targetIcon_, &targetText_));
    (void)table_->set(1, kOptionsRow, makeCell(kOptionsRow, &optionsIcon_, &optionsText_));
    root_->add(table_);
}

Ref<Comp> InfoPanel::makeCell(u32, Ref<ImageField>* icon, Ref<Label>* text) {
    Ref<Comp> cell = makeItemRow();
    *icon = makeIcon(nullptr);
    *text = makeValueText(uiText(TXT_NOT_CHOSEN));
    cell->add(*icon);
    cell->add(*text);
    return cell;
}

void InfoPanel::fillCell(u32 row, const std::vector<Item>& items) {
    Ref<Comp> cell = valueCell(row);
    cell->removeAll();
    Ref<ImageField> firstIcon;
    Ref<Label> firstText;
    for (const Item& item : items) {
        Ref<ImageField> icon = makeIcon(nullptr);
        Ref<Label> text = makeValueText(nullptr);
        cell->add(icon);
        cell->add(text);
        icon->setImage(item.icon);
        text->setText(item.text ? item.text : str(""));
        if (!firstIcon) {
            firstIcon = icon;
            firstText = text;
        }
    }
    if (row == kSourceRow) {
        sourceIcon_ = firstIcon;
        sourceText_ = firstText;
    } else if (row == kTargetRow) {
        targetIcon_ = firstIcon;
        targetText_ = firstText;
    }
}

void InfoPanel::setKinds(int source, int target) {
    typeText_->setText(uiText(kTypeTexts[placeOfKind(source)][placeOfKind(target)]));
}

void InfoPanel::clearKinds() { typeText_->setText(uiText(TXT_NOT_CHOSEN)); }

void InfoPanel::setImageRow(u32 row, Ref<String> diskText, Ref<String> partitionText, Ref<String> imageName) {
    const ResourceSet& r = Resources::get();
    std::vector<Item> items{{r.image.small16, std::move(imageName)},
                            {r.partition.small16, partitionText ? partitionText->concat(" ") : str(" ")}};
    if (diskText) items.push_back({r.disk.small16, std::move(diskText)});
    fillCell(row, items);
}

void InfoPanel::setPartitionRow(u32 row, Ref<String> diskText, Ref<String> partitionText) {
    const ResourceSet& r = Resources::get();
    fillCell(row, {{r.partition.small16, std::move(partitionText)}, {r.disk.small16, std::move(diskText)}});
}

void InfoPanel::setSourceImage(Ref<String> d, Ref<String> p, Ref<String> n) {
    setImageRow(kSourceRow, std::move(d), std::move(p), std::move(n));
}
void InfoPanel::setSourcePartition(Ref<String> d, Ref<String> p) { setPartitionRow(kSourceRow, std::move(d), std::move(p)); }
void InfoPanel::setSourceDisk(Ref<String> t) { fillCell(kSourceRow, {{Resources::get().disk.small16, std::move(t)}}); }
void InfoPanel::clearSource() { fillCell(kSourceRow, {{nullptr, uiText(TXT_NOT_CHOSEN)}}); }
void InfoPanel::setSourceImageOnly(Ref<String> t) { fillCell(kSourceRow, {{Resources::get().image.small16, std::move(t)}}); }

void InfoPanel::setTargetImage(Ref<String> d, Ref<String> p, Ref<String> n) {
    setImageRow(kTargetRow, std::move(d), std::move(p), std::move(n));
}
void InfoPanel::setTargetPartition(Ref<String> d, Ref<String> p) { setPartitionRow(kTargetRow, std::move(d), std::move(p)); }
void InfoPanel::setTargetDisk(Ref<String> t) { fillCell(kTargetRow, {{Resources::get().disk.small16, std::move(t)}}); }
void InfoPanel::clearTarget() { fillCell(kTargetRow, {{nullptr, uiText(TXT_NOT_CHOSEN)}}); }
void InfoPanel::setTargetImageOnly(Ref<String> t) { fillCell(kTargetRow, {{Resources::get().image.small16, std::move(t)}}); }

void InfoPanel::clearOptions() {
    optionsIcon_->setImage(nullptr);
    optionsText_->setText(uiText(TXT_NOT_CHOSEN));
}

void InfoPanel::setOptions(Ref<String> text) {
    optionsIcon_->setImage(Resources::get().optionsIcon);
    optionsText_->setText(std::move(text));
}

void InfoPanel::highlightStep(int step) {
    for (u32 i = 0; i < kSteps; ++i)
        stepLabel_[i]->setColour(static_cast<int>(i) == step ? kHighlight : kCaption);
}

void InfoPanel::setHeaderLine(int i, Ref<String> text) {
    if (i < 0 || i >= static_cast<int>(kSteps)) return;
    headerLine_[i]->setText(text ? std::move(text) : str(""));
}
