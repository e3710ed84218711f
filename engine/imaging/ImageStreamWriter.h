#pragma once
// The output stream of one image stream: stages through the data file's own split
// output stream and, when the last reference goes, ends the file and hands the
// stream's final values to the image folder, which records them in the header. A
// stream that was never marked complete is recorded as incomplete.
#include "engine/imaging/ImageStreams.h"

class ImageStreamWriter : public ImageOutStrm {
public:
    [[nodiscard]] static Ref<ImageStreamWriter> create(Ref<OutFilterBase> inner, Ref<String> name, Ref<ImageStreamFinisher> folder,
                                         u64 start, bool volume);
    ~ImageStreamWriter() override;

    void setBlockCount(u64 count) override { blockCount_ = count; }
    void setHighestBlock(u64 block) override { highestBlock_ = block; }
    void markComplete() override { complete_ = true; }

    const Ref<String>& name() const noexcept { return name_; }
    [[nodiscard]] u64 bytesWritten() const noexcept { return bytesWritten_; }
    // Straight on to the data file's stream, without a copy into its staging.
    [[nodiscard]] u32 writeThrough(const void* p, u32 n) override;

protected:
    [[nodiscard]] Ref<MemOutStrm> acquire() override { return inner_->getBuffer(); }
    [[nodiscard]] u32 release(u32 n) override;
    void end() override { inner_->eof(); }

private:
    ImageStreamWriter(Ref<OutFilterBase> inner, Ref<String> name, Ref<ImageStreamFinisher> folder, u64 start, bool volume);

    Ref<OutFilterBase> inner_;
    Ref<ImageStreamFinisher> folder_;
    Ref<String> name_;
    u64 start_;
    bool volume_;
    u64 bytesWritten_ = 0;
    u64 blockCount_ = 0;
    u64 highestBlock_ = 0;
    bool complete_ = false;
};
