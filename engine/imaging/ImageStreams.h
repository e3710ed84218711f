#pragma once
// The two sides of one stored image stream.
//
// ImageOutStrm: what the writer side of an image hands out for each stream; besides the
// staged output it takes the stream's block count, highest block and complete mark.
// ImageInStrm: a stored stream opened for reading, with its descriptor's values.
#include "engine/imaging/FilterStreams.h"

class ImageOutStrm : public OutFilterBase {
public:
    virtual void setBlockCount(u64 count) = 0;
    virtual void setHighestBlock(u64 block) = 0;
    virtual void markComplete() = 0;
};

class ImageInStrm : public InFilterBase {
public:
    [[nodiscard]] virtual u64 start() = 0;
    [[nodiscard]] virtual u64 length() = 0;
    [[nodiscard]] virtual u64 blockCount() = 0;
    [[nodiscard]] virtual bool isVolume() = 0;
    [[nodiscard]] virtual u64 highestBlock() = 0;
    [[nodiscard]] virtual bool isRaw() = 0;
};

// Records a finished stream in the image's header (the image folder implements it).
class ImageStreamFinisher : public virtual Object {
public:
    [[nodiscard]] virtual bool finishStream(const Ref<String>& name, u64 start, bool volume, bool raw, u64 length,
                              u64 blockCount, u64 highestBlock, bool complete) = 0;
};
