#pragma once
// Files embedded in the runtime's archive: the program's own resources (texts, fonts,
// images, keyboard maps, boot code), opened by name. "/emb/x" and "x" name the same
// file; names are plain file names (no folders).
//
// The archive is a folder of files, "emb" beside the programs in the build's bin/
// (RuntimeConfig::embDir(): overridable by the configuration's [runtime] emb and by
// QUENDA_EMB). The build fills it: a folder of the source tree adds its files with the
// CMake function q_embed(FILES ...) (runtime/io/part.cmake), generated files included.
// An embedded file is read into memory whole when it is opened; it is never written.
#include <string>
#include <string_view>

#include "runtime/io/Stream.h"

class QRT_API EmbFile : public InStrm {
public:
    // Largest file the archive serves.
    static constexpr u32 kMaxSize = 64u << 20;

    // Null when the archive has no such file or the name is not an embedded name.
    static Ref<EmbFile> open(std::string_view name);
    static Ref<EmbFile> open(const Ref<String>& name) { return open(sv(name)); }
    static bool exists(std::string_view name);
    // The plain file name that name stands for ("/emb/x" and "x" give "x"); empty when
    // name is not an embedded name (another absolute path, a folder, "..", NUL).
    static std::string fileName(std::string_view name);
    // Whether a path of the runtime's file system names an embedded file rather than a
    // file under the root: "/emb/..." or a name without a leading '/'.
    static bool isEmbeddedName(std::string_view name);

    u32 size() const noexcept { return static_cast<u32>(content_->length()); }
    const u8* data() const noexcept { return content_->bytes(); }
    const Ref<String>& content() const noexcept { return content_; }
    // Sequential reading from the current position.
    u32 read(void* p, u32 n) override;
    void seek(u32 position) noexcept { pos_ = position; }

private:
    explicit EmbFile(Ref<String> content) : content_(std::move(content)) {}
    Ref<String> content_;
    u32 pos_ = 0;
};
