/*
 * Builds a bordered box with a title, a two-column table and a filler, and later changes its texts
 * and alignment in place. create stores each row's two widgets both in the table and in labels_
 * and values_, so the setters reach them by panel row without the table's offset. They check the
 * row against these vectors, whose size stays fixed after create.
 */
#include "ui/widgets/GroupPanel.h"

#include "runtime/gui/Filler.h"
#include "ui/widgets/UiFonts.h"

Ref<GroupPanel> GroupPanel::create(Ref<String> title, u32 rows, u32 minWidth, u32 borderColor, u32 background,
                                   u32 textColor, u32 valueColor, u32 inset, u32 gap) {
    Ref<GroupPanel> p(new GroupPanel());
    p->container_ = Container::create(1, background);
    p->container_->setBorder(1, BorderSide::All, borderColor);
    p->container_->setLayout(VLayout::create());
    p->container_->setInsets(static_cast<s32>(inset));

    p->table_ = Table::create(2, rows + 1);
    if (gap > 0) p->table_->setGaps(static_cast<s32>(gap), static_cast<s32>(gap));

    p->titleLabel_ = Label::create(std::move(title), UiFonts::bold(), textColor);
    for (u32 i = 0; i < rows; ++i) {
        Ref<Label> label = Label::create(String::create(), UiFonts::normal(), textColor);
        Ref<Label> value = Label::create(String::create(), UiFonts::normal(), valueColor);
        value->setOption(1);
        value->setMargins(4, 0, 4, 0);
        // With four rows, panel row 3 lands in table row 4, the last of the five.
        p->table_->set(0, i + 1, label);
        p->table_->set(1, i + 1, value);
        p->labels_.push_back(label);
        p->values_.push_back(value);
    }
    p->container_->add(p->titleLabel_);
    p->container_->add(p->table_);
    // One pixel high and minWidth wide: it keeps the box from becoming narrower when the title and
    // the texts are short.
    p->container_->add(Filler::create(static_cast<s32>(minWidth), 1));
    return p;
}

void GroupPanel::setLabelOption(u32 row, u32 value) {
    if (row < labels_.size()) labels_[row]->setOption(value);
}

void GroupPanel::setValueOption(u32 row, u32 value) {
    if (row < values_.size()) values_[row]->setOption(value);
}

void GroupPanel::setTitleOption(u32 value) { titleLabel_->setOption(value); }

void GroupPanel::setTitle(Ref<String> title) { titleLabel_->setText(std::move(title)); }

void GroupPanel::setLabel(u32 row, Ref<String> text) {
    if (row < labels_.size()) labels_[row]->setText(std::move(text));
}

void GroupPanel::setValue(u32 row, Ref<String> text) {
    if (row < values_.size()) values_[row]->setText(std::move(text));
}

Ref<String> GroupPanel::value(u32 row) const { return row < values_.size() ? values_[row]->text() : nullptr; }
