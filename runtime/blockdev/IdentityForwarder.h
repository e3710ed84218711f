#pragma once
// The identity answers of a device that stands in front of another (its texts, options,
// cache size and flag): each is the inner device's. Interface is BlockDev or an
// interface derived from it (the served BlockDevice); the transfers stay the class's own.
// Inner is how the inner device is held: counted (Ref) or, where the inner device owns
// the one in front of it, weakly (WeakRef), and then a device gone answers null and 0.
#include "runtime/blockdev/BlockDev.h"

template <class Interface, class Inner = Ref<BlockDev>>
class QRT_API IdentityForwarder : public Interface {
public:
    [[nodiscard]] Ref<String> controllerText() override { return ask(&BlockDev::controllerText); }
    [[nodiscard]] Ref<String> channelText() override { return ask(&BlockDev::channelText); }
    [[nodiscard]] Ref<String> deviceText() override { return ask(&BlockDev::deviceText); }
    [[nodiscard]] Ref<String> unitText() override { return ask(&BlockDev::unitText); }
    [[nodiscard]] Ref<String> model() override { return ask(&BlockDev::model); }
    [[nodiscard]] Ref<String> serial() override { return ask(&BlockDev::serial); }
    [[nodiscard]] Ref<String> vendor() override { return ask(&BlockDev::vendor); }
    [[nodiscard]] Ref<String> revision() override { return ask(&BlockDev::revision); }
    [[nodiscard]] u32 supportedOptions() override { return ask(&BlockDev::supportedOptions); }
    [[nodiscard]] u32 options() override { return ask(&BlockDev::options); }
    [[nodiscard]] u32 setOptions(u32 requested) override { return ask(&BlockDev::setOptions, requested); }
    [[nodiscard]] u32 cacheSize() override { return ask(&BlockDev::cacheSize); }
    [[nodiscard]] u32 auxFlag() override { return ask(&BlockDev::auxFlag); }

    const Inner& inner() const noexcept { return inner_; }

protected:
    explicit IdentityForwarder(Inner inner) : inner_(std::move(inner)) {}

    Inner inner_;

private:
    template <class T>
    static const Ref<T>& held(const Ref<T>& device) noexcept { return device; }
    template <class T>
    static Ref<T> held(const WeakRef<T>& device) { return device.lock(); }

    // The inner device's answer; null or 0 when there is none.
    template <class R, class... Args>
    R ask(R (BlockDev::*answer)(Args...), Args... args) {
        const auto& device = held(inner_);
        return device ? (device.get()->*answer)(args...) : R{};
    }
};
