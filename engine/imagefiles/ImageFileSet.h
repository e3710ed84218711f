#pragma once
// The reader side of one image: the header read back from "<folder>/<name>.img/<name>.img",
// its streams opened for the restore and the verification, and the medium the listing
// shows.
#include "engine/imagefiles/ImageStream.h"
#include "engine/imaging/ImageHeader.h"
#include "engine/imaging/ImageMedium.h"

#include <vector>

class ImageFileSet : public virtual Object {
public:
    [[nodiscard]] static Ref<ImageFileSet> create(Ref<FSImageAccessor> accessor, Ref<String> folder, Ref<String> name);

    [[nodiscard]] bool isValid() const noexcept { return header_ != nullptr; }
    // Null past the last stream, and (with a log line) without a header or when the
    // stream cannot be opened.
    [[nodiscard]] Ref<ImageStream> openStream(u32 index);
    const Ref<String>& path() const noexcept { return imageDir_; }
    // Null without a header.
    [[nodiscard]] Ref<ImageMedium> describe();
    const Ref<ImageHeader>& header() const noexcept { return header_; }
    // The first bytes of stream index as they lie from its block 0: as many as the
    // consecutive blocks from 0 at the stream's beginning hold (at most 4096). Empty
    // when the stream does not open or does not begin with block 0.
    std::vector<u8> leadingBytes(u32 index);

private:
    ImageFileSet(Ref<FSImageAccessor> accessor, Ref<String> folder, Ref<String> name);
    void readHeader(const Ref<String>& name);

public:
    // Whether lead (the leading bytes of a stream) begins with a volume's boot area.
    [[nodiscard]] static bool startsWithVolume(const std::vector<u8>& lead);
    // The 512-byte sectors the volume whose boot area lead begins with spans; 0 when
    // lead begins with none.
    [[nodiscard]] static u64 volumeSectors(const std::vector<u8>& lead);

    Ref<ImageHeader> header_;
    Ref<FSImageAccessor> accessor_;
    Ref<String> name_;
    Ref<String> imageDir_;
};
