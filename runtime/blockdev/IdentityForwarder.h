#pragma once
// The identity answers of a device that stands in front of another (its texts, options,
// cache size and flag): each is the inner device's. Interface is BlockDev or an
// interface derived from it (the served BlockDevice); the transfers stay the class's own.
#include "runtime/blockdev/BlockDev.h"

template <class Interface>
class QRT_API IdentityForwarder : public Interface {
public:
    [[nodiscard]] Ref<String> controllerText() override { return inner_->controllerText(); }
    [[nodiscard]] Ref<String> channelText() override { return inner_->channelText(); }
    [[nodiscard]] Ref<String> deviceText() override { return inner_->deviceText(); }
    [[nodiscard]] Ref<String> unitText() override { return inner_->unitText(); }
    [[nodiscard]] Ref<String> model() override { return inner_->model(); }
    [[nodiscard]] Ref<String> serial() override { return inner_->serial(); }
    [[nodiscard]] Ref<String> vendor() override { return inner_->vendor(); }
    [[nodiscard]] Ref<String> revision() override { return inner_->revision(); }
    [[nodiscard]] u32 supportedOptions() override { return inner_->supportedOptions(); }
    [[nodiscard]] u32 options() override { return inner_->options(); }
    [[nodiscard]] u32 setOptions(u32 requested) override { return inner_->setOptions(requested); }
    [[nodiscard]] u32 cacheSize() override { return inner_->cacheSize(); }
    [[nodiscard]] u32 auxFlag() override { return inner_->auxFlag(); }

    const Ref<BlockDev>& inner() const noexcept { return inner_; }

protected:
    explicit IdentityForwarder(Ref<BlockDev> inner) : inner_(std::move(inner)) {}

    Ref<BlockDev> inner_;
};
