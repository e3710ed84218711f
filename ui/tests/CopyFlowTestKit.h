#pragma once
// Helpers of the copy-flow dialog tests: drives in the registry (with primary
// partitions), an image's facts, and the text lines a dialog shows.
#include <string>
#include <vector>

#include "UiTestKit.h"
#include "app/DriveRegistry.h"
#include "disk/Partition.h"
#include "engine/imaging/ImageFacts.h"
#include "runtime/blockdev/MemoryBlockDev.h"
#include "runtime/gui/Label.h"
#include "ui/widgets/UiFonts.h"

namespace uitest {

// A drive of sectors with the given identity and primary partitions of the given
// sizes (each starting 2048 sectors after the previous one's end).
inline Ref<Disk> makeDrive(u64 sectors, const std::string& model, std::vector<u32> partitions = {},
                           const std::string& vendor = "", const std::string& serial = "") {
    Ref<MemoryBlockDev> dev = MemoryBlockDev::create(sectors);
    if (!partitions.empty()) {
        u8 mbr[512] = {};
        u32 start = 2048;
        for (size_t i = 0; i < partitions.size() && i < 4; ++i) {
            u8* e = mbr + 446 + 16 * i;
            e[4] = 0x0C;
            for (int b = 0; b < 4; ++b) {
                e[8 + b] = static_cast<u8>(start >> (8 * b));
                e[12 + b] = static_cast<u8>(partitions[i] >> (8 * b));
            }
            start += partitions[i] + 2048;
        }
        mbr[510] = 0x55, mbr[511] = 0xAA;
        EXPECT_EQ(dev->write(0, 1, mbr), 1u);
    }
    BlockDevIdentity id;
    id.model = str(model);
    id.vendor = str(vendor);
    id.serial = str(serial);
    dev->setIdentity(id);
    return Disk::create(dev, str("SCSI0" + std::to_string(DriveRegistry::count()) + "0"));
}

// An image whose disk-kind size is diskSectors and whose volume-kind size is
// volumeSectors.
class FakeImage : public ImageFacts {
public:
    FakeImage(u64 diskSectors, u64 volumeSectors) : disk_(diskSectors), volume_(volumeSectors) {}
    Ref<String> name() override { return str("backup"); }
    u64 totalSize() override { return 0; }
    u32 kind() override { return 1; }
    u32 isCompressed() override { return 0; }
    void getDate(u32*) override {}
    u64 sectors(u32 selector) override { return selector == 2 ? volume_ : disk_; }
    bool hasIncompleteStream() override { return false; }
    bool getGeometry(u64*, u64*, u64*) override { return false; }
    bool isType4() override { return false; }
    bool isDense() override { return true; }

private:
    u64 disk_, volume_;
};

// One label of a dialog: its text, colour and whether it is in the bold font.
struct ShownLine {
    std::string text;
    u32 colour = 0;
    bool bold = false;
    Ref<Label> label;
};

inline void collectLabels(const Ref<Comp>& c, std::vector<ShownLine>& out) {
    if (!c) return;
    if (auto* l = dynamic_cast<Label*>(c.get())) {
        out.push_back({l->text() ? l->text()->str() : "", l->colour(), l->font().get() == UiFonts::bold().get(),
                       Ref<Label>(l)});
    }
    for (size_t i = 0; i < c->childCount(); ++i) collectLabels(c->child(i), out);
}

// Every label of the dialog in tree order (text lines first, then added components).
inline std::vector<ShownLine> shownLines(const Ref<StdDialog>& d) {
    AppLock lock;
    std::vector<ShownLine> out;
    collectLabels(d->frame()->content(), out);
    return out;
}

inline std::vector<std::string> texts(const std::vector<ShownLine>& lines) {
    std::vector<std::string> out;
    for (const ShownLine& l : lines) out.push_back(l.text);
    return out;
}

// A line as the fonts draw it: the alignment characters taken out.
inline std::string visible(const std::string& s) {
    std::string out;
    for (char c : s)
        if (static_cast<u8>(c) != 0x80) out += c;
    return out;
}

}  // namespace uitest
