#pragma once
// Container filters that a stream descriptor may list. The only one is the zlib filter:
// it is recorded and recognised, but no compression code exists, so a stream that
// lists it cannot be read (createStream gives null) and such an image is refused.
#include "engine/imaging/ContainerItem.h"
#include "engine/imaging/FilterStreams.h"

class StreamFilter : public ContainerItem {
public:
    // The filtered stream over in, or null.
    [[nodiscard]] virtual Ref<InFilterBase> createStream(const Ref<InFilterBase>& in) = 0;
    [[nodiscard]] virtual u32 tag() = 0;
    [[nodiscard]] virtual u32 dataSize() = 0;
    // The filter's data: its tag.
    [[nodiscard]] bool write(const Ref<OutStrm>& out) override;
};

class ZlibFilter : public StreamFilter {
public:
    static constexpr u32 kTag = 0x62696C5A;  // the bytes "Zlib"

    [[nodiscard]] static Ref<ZlibFilter> create() { return Ref<ZlibFilter>(new ZlibFilter); }
    [[nodiscard]] Ref<InFilterBase> createStream(const Ref<InFilterBase>& in) override;
    [[nodiscard]] u32 tag() override { return kTag; }
    [[nodiscard]] u32 dataSize() override { return 4; }
    // The tag was read by the descriptor; nothing else follows.
    [[nodiscard]] bool read(const Ref<InStrm>&) override { return true; }

private:
    ZlibFilter() = default;
};
