#pragma once
// One stored stream of an image opened for reading: the split file of the stream,
// with the values of its descriptor.
#include "engine/imagefiles/FSImageAccessor.h"
#include "engine/imaging/ImageStreams.h"
#include "engine/imaging/StreamDescriptor.h"

class ImageStream : public ImageInStrm {
public:
    // Null (with a log line) when the descriptor's name is not a plain file name, the
    // stream file cannot be opened, or the descriptor lists a filter that gives no input.
    [[nodiscard]] static Ref<ImageStream> open(const Ref<FSImageAccessor>& accessor, const Ref<String>& imageDir,
                                 const Ref<StreamDescriptor>& descriptor);

    [[nodiscard]] u64 start() override { return start_; }
    [[nodiscard]] u64 length() override { return length_; }
    [[nodiscard]] u64 blockCount() override { return blockCount_; }
    [[nodiscard]] bool isVolume() override { return volume_; }
    [[nodiscard]] u64 highestBlock() override { return highestBlock_; }
    [[nodiscard]] bool isRaw() override { return raw_; }

    // The stream file ended before the recorded length (a part is missing or short).
    [[nodiscard]] bool shortfall() const noexcept { return file_ && file_->shortfall(); }

protected:
    [[nodiscard]] Ref<MemInStrm> fetch(u32 n) override;
    void drop(u32 n) override { input_->consume(n); }

private:
    ImageStream(Ref<SplitInStrm> file, Ref<InFilterBase> input, const StreamDescriptor& d);
    Ref<SplitInStrm> file_;
    Ref<InFilterBase> input_;
    Ref<MemInStrm> empty_ = MemInStrm::create();
    u64 start_, length_, blockCount_, highestBlock_;
    bool volume_, raw_;
};
