#pragma once
// An interrupt line as driver programs reserve it. Each wait first unmasks the line
// that the previous interrupt left masked: by then the driver has quieted its device.
#include "runtime/hw/HwMachine.h"

class QRT_API IRQ : public virtual Object {
public:
    static constexpr u64 kForever = IrqLine::kForever;
    static Ref<IRQ> res(u32 line, bool shared);
    explicit IRQ(Ref<IrqLine> line) : line_(std::move(line)) {}

    // True when an interrupt came within timeoutMs.
    [[nodiscard]] bool wait(u64 timeoutMs = kForever);
    u32 line() const noexcept { return line_->line(); }

private:
    Ref<IrqLine> line_;
    bool masked_ = false;
};
