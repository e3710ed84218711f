/*
 * Sets up the two channels of an IDE controller, either at the fixed legacy ports or from a PCI
 * function's configuration. For PCI, setUpPci() asks for native mode, reads back what the function
 * accepted, lets decide() settle ports, line and mode, writes the agreed mode byte and then calls
 * create(). That order matters because an IDEChannel talks to its ports while it is being
 * constructed. A channel that turns out unusable leaves a null entry in channels_.
 */
#include "drivers/ide/IdeController.h"

#include "runtime/io/StdIO.h"

#include <cstddef>

using namespace ide;

namespace {
Ref<CharPrinter> log() { return StdIO::stdOutPrinter(); }
constexpr u16 kLegacyData[2] = {kPrimaryData, kSecondaryData};
constexpr u16 kLegacyControlBase[2] = {kPrimaryControlBase, kSecondaryControlBase};
constexpr u32 kLegacyIrq[2] = {kPrimaryIrq, kSecondaryIrq};
constexpr u16 kCommandBits = 0x7;  // I/O, memory, bus master
constexpr u32 kOffProgIf = offsetof(pci::ConfigHeader, progIf);
}  // namespace

IDEController::IDEController(Ref<PCISpace> function) : function_(std::move(function)) {
    if (function_) setUpPci();
    else setUpLegacy();
}

IDEController::~IDEController() { stop(); }

void IDEController::stop() {
    for (auto& c : channels_)
        if (c) c->stopInterrupts();
}

void IDEController::setUpLegacy() {
    for (u32 i = 0; i < 2; ++i) {
        // The control register sits at base + 2, so the primary one is 0x3F4 + 2 = 0x3F6. The last
        // argument makes the channel probe for devices before it counts as usable.
        channels_[i] = Ref<IDEChannel>(new IDEChannel(kLegacyData[i], static_cast<u16>(kLegacyControlBase[i] + kControlOffset),
                                                      kLegacyIrq[i], nullptr, false, false));
        if (!channels_[i]->usable()) channels_[i].reset();
    }
}

void IDEController::setUpPci() {
    auto out = log();
    Ref<PCIHeader> header = PCIHeader::create(function_);
    const pci::ConfigHeader& h = header->header();
    (void)function_->write16(pci::kOffCommand, static_cast<u16>(function_->read16(pci::kOffCommand) | kCommandBits));
    const bool standard = h.classCode == kClass && h.subclass == kSubclassIde;
    PciBar bars[5];
    for (u32 i = 0; i < 5; ++i) bars[i] = header->bar(i);
    out->print("Vendor ID     : ").printHex(h.vendorId, 4).eol();
    out->print("Device ID     : ").printHex(h.deviceId, 4).eol();
    out->print("Classcode     : ").printHex(u32(h.classCode) << 16 | u32(h.subclass) << 8 | h.progIf, 6).eol();
    const char* names[4] = {"Channel 0 Data: ", "Channel 0 Ctrl: ", "Channel 1 Data: ", "Channel 1 Ctrl: "};
    for (u32 i = 0; i < 4; ++i) out->print(names[i]).printHex(bars[i].base).eol();

    // Saved before the register is overwritten; decide() works with this value, and it is put back
    // further down.
    const u8 line = function_->read8(pci::kOffInterruptLine);
    (void)function_->write8(pci::kOffInterruptLine, 0xFF);
    // Every channel whose mode is programmable goes to native mode; the read-back
    // tells which ones are.
    (void)function_->write8(kOffProgIf, 0xFF);

    // A standard function announces its bus master in the mode byte; for other classes a non-zero
    // I/O range in BAR 4 is the sign. Both need that range to get an engine.
    const bool busMaster = standard ? (h.progIf & kPiBusMaster) != 0 : bars[4].kind == BarKind::Io && bars[4].base;
    if (busMaster && bars[4].kind == BarKind::Io && bars[4].base) {
        out->print("DMA Busmaster : ").printHex(bars[4].base).eol();
        dma_ = Ref<DMAController>(new DMAController(static_cast<u16>(bars[4].base)));
    }
    out->print("Controller IRQ: ").print(u32(line)).eol();
    ChannelSetup setup[2];
    // Both channels start from compatibility settings, which stand if decide() returns early.
    for (u32 i = 0; i < 2; ++i) setup[i] = {kLegacyData[i], kLegacyControlBase[i], kLegacyIrq[i], true, false};
    u8 pi = function_->read8(kOffProgIf);
    (void)function_->write8(pci::kOffInterruptLine, line);
    out->eol();
    for (u32 i = 0; i < 2; ++i) decide(i, setup[i], pi, standard, line, bars);
    (void)function_->write8(kOffProgIf, pi);
    out->print("- PI = ").printHex(pi, 2).eol();
    for (u32 i = 0; i < 2; ++i)
        if (setup[i].enabled) create(i, setup[i], true);
}

void IDEController::decide(u32 i, ChannelSetup& c, u8& pi, bool standard, u32 line, const PciBar* bars) const {
    auto out = log();
    out->print("CHANNEL ").print(i).eol();
    const u8 native = nativeBit(i), programmable = programmableBit(i);
    // The native bit did not stick, so the channel keeps its legacy ports and line.
    if (!(pi & native) && standard) {
        out->print("- native mode: FAILED").eol();
        return;
    }
    out->print("- native mode: OK").eol();
    const PciBar& data = bars[2 * i];
    const PciBar& ctrl = bars[2 * i + 1];
    const u32 other = 1 - i;
    // The other channel may be running at its legacy ports, so a range there is refused: channel 0
    // may not use data base 0x170.
    const bool good = data.kind == BarKind::Io && data.base && ctrl.kind == BarKind::Io && ctrl.base &&
                      data.base != kLegacyData[other] && ctrl.base != kLegacyControlBase[other];
    if (good) {
        out->print("- address range: OK").eol();
        const bool unusable = line == 0 || line >= 16 || (standard && (line == 14 || line == 15));
        if (!unusable) {
            out->print("- IRQ: OK").eol();
            c = {static_cast<u16>(data.base), static_cast<u16>(ctrl.base), line, true, true};
        } else {
            out->print("- IRQ: FAILED").eol();
            if (standard && (pi & programmable)) {
                out->print("- try legacy mode").eol();
                c.native = false;
            } else {
                out->print("- work with polling").eol();
                c = {static_cast<u16>(data.base), static_cast<u16>(ctrl.base), 0, true, true};
            }
        }
    } else {
        out->print("- address range: FAILED").eol();
        c.native = false;
        if (standard) {
            out->print("- try legacy mode").eol();
        } else {
            out->print("- deactivate controller").eol();
            c.enabled = false;
        }
    }
    if (!c.native) {
        // Falling back needs a switchable mode: with pi 0x8F, channel 1 clears bit 2 and leaves
        // 0x8B. A channel fixed in native mode is disabled instead.
        if (pi & programmable) pi = static_cast<u8>(pi & ~native);
        else c.enabled = false;
    }
}

void IDEController::create(u32 i, const ChannelSetup& c, bool pci) {
    Ref<DMAChannel> engine = dma_ ? dma_->channel(i == 0) : nullptr;
    channels_[i] = Ref<IDEChannel>(
        new IDEChannel(c.data, static_cast<u16>(c.controlBase + kControlOffset), c.irq, engine, c.native, pci));
    if (!channels_[i]->usable()) channels_[i].reset();
}
