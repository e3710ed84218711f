#pragma once
// The writer side of one image: its directory "<folder>/<name>.img" with the header
// file "<name>.img", one file per stream and the two decoration files. The header file
// is rewritten whenever a stream is added or finished, under the folder's monitor.
#include "engine/imagefiles/FSImageAccessor.h"
#include "engine/imaging/ImageHeader.h"
#include "engine/imaging/ImageStreamWriter.h"
#include "runtime/core/Thread.h"
#include "runtime/io/Random.h"

#include <vector>

class ImageFolder : public ImageStreamFinisher {
public:
    static constexpr u32 kPartSize = 0x7FFFFFFF;
    static constexpr u32 kStreamVolume = 1;
    static constexpr u32 kStreamRaw = 4;
    static constexpr u32 kStreamArea = 5;

    // Null without an accessor or for a name that is not a plain file name. partSize is
    // the split files' part size (tests use small ones).
    [[nodiscard]] static Ref<ImageFolder> create(Ref<FSImageAccessor> accessor, Ref<String> folder, Ref<String> name, bool compress,
                                   u64 seed, u32 partSize = kPartSize);

    // A new stream file and its (incomplete) descriptor in the header; null when the file
    // or the header cannot be written.
    [[nodiscard]] Ref<ImageStreamWriter> createStream(u64 start, bool volume);
    [[nodiscard]] u64 freeSectors() { return accessor_->freeSectors(); }
    // Records the stream's final values; false when the header could not be written.
    [[nodiscard]] bool finishStream(const Ref<String>& name, u64 start, bool volume, bool raw, u64 length, u64 blockCount,
                      u64 highestBlock, bool complete) override;
    const Ref<String>& path() const noexcept { return imageDir_; }

    // From now on a stream finished complete is recorded incomplete until
    // sealCompleted, so the header never calls complete what has not reached the medium.
    void deferCompletion();
    // Records the held streams complete; false when the header could not be written.
    [[nodiscard]] bool sealCompleted();

    // 0, or 0x80001004 once a header write failed (the image cannot be read back).
    [[nodiscard]] u32 resultCode() const noexcept { return headerFailed_ ? 0x80001004u : 0u; }
    const Ref<ImageHeader>& header() const noexcept { return header_; }

private:
    ImageFolder(Ref<FSImageAccessor> accessor, Ref<String> folder, Ref<String> name, bool compress, u64 seed,
                u32 partSize);
    void decorate(const char* target, const char* source);
    [[nodiscard]] Ref<String> newStreamName();
    // The header's descriptor of the stream, or null.
    [[nodiscard]] Ref<StreamDescriptor> listedStream(const Ref<String>& name) const;
    [[nodiscard]] bool writeHeader();

    Ref<FSImageAccessor> accessor_;
    bool compress_;
    Ref<ImageHeader> header_;
    Ref<Random> random_ = Random::create();
    Ref<String> imageDir_;
    Ref<Mon> monitor_ = Mon::create();
    u32 partSize_;
    bool headerFailed_ = false;
    bool deferCompletion_ = false;
    std::vector<Ref<String>> held_;
};
