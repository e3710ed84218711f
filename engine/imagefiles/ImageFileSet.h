#pragma once
// The reader side of one image: the header read back from "<folder>/<name>.img/<name>.img",
// its streams opened for the restore and the verification, and the medium the listing
// shows.
#include "engine/imagefiles/ImageStream.h"
#include "engine/imaging/ImageHeader.h"
#include "engine/imaging/ImageMedium.h"

class ImageFileSet : public virtual Object {
public:
    static Ref<ImageFileSet> create(Ref<FSImageAccessor> accessor, Ref<String> folder, Ref<String> name);

    bool isValid() const noexcept { return header_ != nullptr; }
    // Null past the last stream, and (with a log line) without a header or when the
    // stream cannot be opened.
    Ref<ImageStream> openStream(u32 index);
    const Ref<String>& path() const noexcept { return imageDir_; }
    // Null without a header.
    Ref<ImageMedium> describe();
    const Ref<ImageHeader>& header() const noexcept { return header_; }

private:
    ImageFileSet(Ref<FSImageAccessor> accessor, Ref<String> folder, Ref<String> name);
    void readHeader(const Ref<String>& name);
    bool startsWithVolume(const Ref<ImageStream>& stream);

    Ref<ImageHeader> header_;
    Ref<FSImageAccessor> accessor_;
    Ref<String> name_;
    Ref<String> imageDir_;
};
