#pragma once
// The image container header: the image's name, creator, comment, creation date and
// the descriptors of its streams, written to and read from the image's header file.
#include <vector>

#include "engine/imaging/StreamDescriptor.h"

class ImageHeader : public ContainerItem {
public:
    // A header for a new image, dated by the real-time clock now.
    [[nodiscard]] static Ref<ImageHeader> create(Ref<String> name, Ref<String> creator, Ref<String> comment);
    // An empty header for read: no name, empty creator and comment, no streams.
    [[nodiscard]] static Ref<ImageHeader> create();

    // False when a text is too long for the reader or a write comes back short.
    [[nodiscard]] bool write(const Ref<OutStrm>& out) override;
    [[nodiscard]] bool read(const Ref<InStrm>& in) override;

    const Ref<String>& name() const noexcept { return name_; }
    const Ref<String>& creator() const noexcept { return creator_; }
    const Ref<String>& comment() const noexcept { return comment_; }
    const container::CreationDate& date() const noexcept { return date_; }
    void setDate(const container::CreationDate& d) noexcept { date_ = d; }

    [[nodiscard]] size_t streamCount() const noexcept { return streams_.size(); }
    [[nodiscard]] Ref<StreamDescriptor> getStream(size_t i) const { return i < streams_.size() ? streams_[i] : nullptr; }
    void addStream(Ref<StreamDescriptor> d) { if (d) streams_.push_back(std::move(d)); }
    // Removes every descriptor of that name.
    void removeStreams(const Ref<String>& name);
    // Null when every sum the image's readers make of the stream numbers fits 64 bits
    // (start + highest block + 1, the total length, the total block count) and no
    // stream lists more blocks than its highest block allows; otherwise what does not.
    [[nodiscard]] const char* numbersFault() const;

private:
    ImageHeader() = default;
    [[nodiscard]] bool readRecord(const Ref<InStrm>& in, const container::RecordHead& head);
    [[nodiscard]] bool readText(InStrm& in, u32 length, const char* tooLong, Ref<String>& out);

    Ref<String> name_;
    Ref<String> creator_ = String::create();
    Ref<String> comment_ = String::create();
    container::CreationDate date_{};
    std::vector<Ref<StreamDescriptor>> streams_;
};
