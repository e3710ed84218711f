#include "engine/imaging/ImageStreamWriter.h"

Ref<ImageStreamWriter> ImageStreamWriter::create(Ref<OutFilterBase> inner, Ref<String> name,
                                                 Ref<ImageStreamFinisher> folder, u64 start, bool volume) {
    if (!inner) return nullptr;
    return Ref<ImageStreamWriter>(new ImageStreamWriter(std::move(inner), std::move(name), std::move(folder), start, volume));
}

ImageStreamWriter::ImageStreamWriter(Ref<OutFilterBase> inner, Ref<String> name, Ref<ImageStreamFinisher> folder,
                                     u64 start, bool volume)
    : inner_(std::move(inner)), folder_(std::move(folder)), name_(std::move(name)), start_(start), volume_(volume) {}

ImageStreamWriter::~ImageStreamWriter() {
    eof();
    // The header write logs its own failure and marks the folder, whose closing header
    // write then fails the image.
    if (folder_)
        (void)folder_->finishStream(name_, start_, volume_, false, bytesWritten_, blockCount_, highestBlock_, complete_);
}

u32 ImageStreamWriter::writeThrough(const void* p, u32 n) {
    if (n == 0) return OutFilterBase::writeThrough(p, 0);  // the end, as staged
    const u32 taken = inner_->write(p, n);
    bytesWritten_ += taken;
    return taken;
}

u32 ImageStreamWriter::release(u32 n) {
    // Only what the data file took counts towards the stream's recorded length.
    const u32 taken = inner_->commit(n);
    bytesWritten_ += taken;
    return taken;
}
