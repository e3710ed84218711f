/*
 * Builds an image directory: the constructor adds the decorations, createStream makes a stream
 * file and lists it, and the stream's writer gets this folder as its finisher, to record the final
 * values through finishStream. The constructor writes no header; the first createStream does, and
 * later changes to the list rewrite the file whole. With deferred completion, finished streams
 * stay marked incomplete until sealCompleted. The monitor guards the stream list and the held
 * names across writers, and a failed header write is remembered for the rest of the folder's life.
 */
#include "engine/imagefiles/ImageFolder.h"

#include <string>

#include "engine/base/Logger.h"
#include "engine/imagefiles/ImageNames.h"
#include "runtime/io/EmbFile.h"
#include "runtime/io/StrConv.h"

namespace {

constexpr u32 kNameDraws = 64;
constexpr u32 kCopyChunk = 256;

[[nodiscard]] Ref<String> withSuffix(const Ref<String>& name) { return String::create(std::string(sv(name)) + ".img"); }

}  // namespace

Ref<ImageFolder> ImageFolder::create(Ref<FSImageAccessor> accessor, Ref<String> folder, Ref<String> name, bool compress,
                                     u64 seed, u32 partSize) {
    // Arguments are checked here because the constructor cannot answer null and begins creating
    // files at once.
    if (!accessor || !folder || !imagenames::isPlainName(name) || partSize < SplitOutStrm::kMinPartSize) return nullptr;
    return Ref<ImageFolder>(new ImageFolder(std::move(accessor), std::move(folder), std::move(name), compress, seed,
                                            partSize));
}

ImageFolder::ImageFolder(Ref<FSImageAccessor> accessor, Ref<String> folder, Ref<String> name, bool compress, u64 seed,
                         u32 partSize)
    : accessor_(std::move(accessor)), compress_(compress), partSize_(partSize) {
    imageDir_ = accessor_->joinPath(folder, withSuffix(name));
    // No compression code exists: the data is stored uncompressed and no filter is
    // listed, so the image reads back.
    if (compress_) Logger::line(kLogError, "ZLib support disabled");
    random_->seed(seed);
    header_ = ImageHeader::create(name, str("Vantora"), String::create());
    decorate("desktop.ini", "__desktop.ini");
    decorate("vantora.ico", "__vantora.ico");
    // The marks only dress the folder up for a desktop: an image without them is sound.
    (void)accessor_->setAttribute(imageDir_, str("readonly"), str("true"));
}

void ImageFolder::decorate(const char* target, const char* source) {
    Ref<String> path = accessor_->joinPath(imageDir_, str(target));
    Ref<OutFilterBase> out = accessor_->create(path, partSize_, 0);
    Ref<EmbFile> file = EmbFile::open(source);
    if (!out || !file) return;
    u8 chunk[kCopyChunk];
    for (u32 copied = 0; copied < file->size();) {
        // A source of 600 bytes is copied as 256, 256 and 88. A failed read or write ends the copy
        // without a report, since the image does not depend on it.
        const u32 left = file->size() - copied;
        const u32 got = file->read(chunk, left < kCopyChunk ? left : kCopyChunk);
        if (got == 0 || out->write(chunk, got) != got) return;
        copied += got;
    }
    out->eof();
    // Released first, so that this function no longer holds the written file while the attribute
    // is set on its path.
    out = nullptr;
    (void)accessor_->setAttribute(path, str("hidden"), str("true"));
}

Ref<StreamDescriptor> ImageFolder::listedStream(const Ref<String>& name) const {
    for (size_t i = 0; i < header_->streamCount(); ++i)
        if (sv(header_->getStream(i)->name()) == sv(name)) return header_->getStream(i);
    return nullptr;
}

Ref<String> ImageFolder::newStreamName() {
    // A name must be absent from both the header's list and the directory, so an existing file is
    // not taken over. The limit on draws keeps the loop finite if every name is found in use.
    for (u32 draw = 0; draw < kNameDraws; ++draw) {
        Ref<String> name = StrConv::str(random_->next(0xFFFFFFFF), 16);
        if (!listedStream(name) && !accessor_->exists(accessor_->joinPath(imageDir_, name))) return name;
    }
    Logger::line(kLogError, "No free stream name in ", sv(imageDir_));
    return nullptr;
}

Ref<ImageStreamWriter> ImageFolder::createStream(u64 start, bool volume) {
    MonGuard g(*monitor_);
    Ref<String> name = newStreamName();
    if (!name) return nullptr;
    Ref<OutFilterBase> out = accessor_->create(accessor_->joinPath(imageDir_, name), partSize_, 0);
    if (!out) return nullptr;
    // The stream is listed and the header written before the writer is handed out, so an
    // interrupted run leaves a header that already knows the stream as incomplete.
    header_->addStream(StreamDescriptor::create(name));
    if (!writeHeader()) {
        // Taken out again so that later headers do not list a stream that has no writer.
        header_->removeStreams(name);
        return nullptr;
    }
    return ImageStreamWriter::create(out, name, Ref<ImageStreamFinisher>(this), start, volume);
}

bool ImageFolder::finishStream(const Ref<String>& name, u64 start, bool volume, bool raw, u64 length, u64 blockCount,
                               u64 highestBlock, bool complete) {
    MonGuard g(*monitor_);
    // The descriptor keeps its place, so the header lists the streams in the order they
    // were made whatever order their writers finish in.
    Ref<StreamDescriptor> d = listedStream(name);
    if (!d) {
        d = StreamDescriptor::create(name);
        header_->addStream(d);
    }
    d->setStart(start);
    d->setLength(length);
    d->setBlockCount(blockCount);
    d->setHighestBlock(highestBlock);
    // Only streams that finished complete are held; one that finished incomplete never enters
    // held_, so sealing cannot mark it complete.
    const bool hold = complete && deferCompletion_;
    if (hold) held_.push_back(name);
    d->setIncomplete(!complete || hold);
    // raw outranks volume: both set give 4, volume alone gives 1, neither gives 5.
    d->setStreamType(raw ? kStreamRaw : volume ? kStreamVolume : kStreamArea);
    return writeHeader();
}

void ImageFolder::deferCompletion() {
    MonGuard g(*monitor_);
    deferCompletion_ = true;
}

bool ImageFolder::sealCompleted() {
    MonGuard g(*monitor_);
    for (const Ref<String>& name : held_)
        if (Ref<StreamDescriptor> d = listedStream(name)) d->setIncomplete(false);
    held_.clear();
    // headerFailed_ is never reset, so an earlier failed header write makes the seal fail even
    // when this write succeeds.
    return writeHeader() && !headerFailed_;
}

// Callers hold the monitor, which keeps two writers from rewriting the header file at once.
bool ImageFolder::writeHeader() {
    Ref<OutFilterBase> out = accessor_->create(accessor_->joinPath(imageDir_, withSuffix(header_->name())), partSize_, 0);
    bool ok = out && header_->write(out);
    if (out) {
        // The stream is ended before failed() is asked, so that an error while ending it counts as
        // well.
        out->eof();
        Ref<SplitOutStrm> split = refCast<SplitOutStrm>(out);
        ok = ok && !(split && split->failed());
    }
    // flush stands on the left of && so that it runs even after a failed header write.
    ok = accessor_->flush() && ok;
    if (!ok) {
        Logger::line(kLogError, "Cannot write the image header in ", sv(imageDir_));
        headerFailed_ = true;
    }
    return ok;
}
