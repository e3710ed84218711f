#pragma once
// An output stream that many threads share: each write runs under a monitor.
#include "runtime/core/Thread.h"
#include "runtime/io/Stream.h"

class LockedOutStrm : public OutStrm {
public:
    [[nodiscard]] static Ref<LockedOutStrm> create(Ref<OutStrm> inner);
    [[nodiscard]] u32 write(const void* p, u32 n) override;

private:
    explicit LockedOutStrm(Ref<OutStrm> inner) : monitor_(Mon::create()), inner_(std::move(inner)) {}
    Ref<Mon> monitor_;
    Ref<OutStrm> inner_;
};
