/*
 * Opens the split file named by a stream descriptor, stacks the descriptor's input filters on it
 * and serves the result as an image stream. open() builds the chain from the file outward; fetch()
 * then reads from its outermost filter alone, while file_ stays referenced for shortfall().
 */
#include "engine/imagefiles/ImageStream.h"

#include "engine/base/Logger.h"
#include "engine/imagefiles/ImageNames.h"

Ref<ImageStream> ImageStream::open(const Ref<FSImageAccessor>& accessor, const Ref<String>& imageDir,
                                   const Ref<StreamDescriptor>& descriptor) {
    if (!accessor || !descriptor) return nullptr;
    if (!imagenames::isPlainName(descriptor->name())) {
        Logger::line(kLogError, "Image stream name refused: not a plain file name");
        return nullptr;
    }
    Ref<SplitInStrm> file = accessor->openReadLength(accessor->joinPath(imageDir, descriptor->name()), descriptor->length());
    if (!file) {
        Logger::line(kLogError, "Cannot open image stream ", sv(descriptor->name()));
        return nullptr;
    }
    // The first listed filter sits next to the file.
    Ref<InFilterBase> input = file;
    // Each filter wraps the input built so far: with two filters the chain is file, filter 0,
    // filter 1, and reads enter at filter 1. A null ends the loop early.
    for (size_t i = 0; input && i < descriptor->filterCount(); ++i) input = descriptor->getFilter(i)->createStream(input);
    if (!input) {
        Logger::line(kLogError, "Image stream ", sv(descriptor->name()), " uses a filter that is not available");
        return nullptr;
    }
    return Ref<ImageStream>(new ImageStream(file, input, *descriptor));
}

ImageStream::ImageStream(Ref<SplitInStrm> file, Ref<InFilterBase> input, const StreamDescriptor& d)
    : file_(std::move(file)), input_(std::move(input)), start_(d.start()), length_(d.length()),
      blockCount_(d.blockCount()), highestBlock_(d.highestBlock()), volume_(d.streamType() == 1),
      raw_(d.streamType() == 4) {}

Ref<MemInStrm> ImageStream::fetch(u32 n) {
    // A null from the chain is answered with the shared empty stream.
    Ref<MemInStrm> data = input_->getData(n);
    return data ? data : empty_;
}
