/*
 * Cuts lines out of buf_, where pos_ marks the first unread byte; readLine() has fill() append
 * another chunk of up to 4096 bytes when no LF is found.
 */
#include "runtime/io/CharReader.h"

Ref<CharReader> CharReader::create(Ref<InStrm> in) {
    if (!in) return nullptr;
    return Ref<CharReader>(new CharReader(std::move(in)));
}

bool CharReader::fill() {
    if (ended_) return false;
    char chunk[4096];
    const u32 k = in_->read(chunk, sizeof chunk);
    if (k == 0) {
        ended_ = true;
        return false;
    }
    buf_.erase(0, pos_);
    pos_ = 0;
    buf_.append(chunk, k);
    return true;
}

Ref<String> CharReader::readLine() {
    size_t scanned = pos_;
    for (;;) {
        const size_t eol = buf_.find('\n', scanned);
        if (eol != std::string::npos) {
            size_t end = eol;
            // The test against pos_ keeps an empty line from looking at the byte before it.
            if (end > pos_ && buf_[end - 1] == '\r') --end;
            Ref<String> line = String::create(std::string_view(buf_).substr(pos_, end - pos_));
            pos_ = eol + 1;
            return line;
        }
        // With 10 bytes buffered and pos_ at 4, the search resumes at 6, so no byte is scanned
        // twice.
        scanned = buf_.size() - pos_;  // relative: fill() moves the unread part to the front
        if (!fill()) break;
    }
    if (pos_ >= buf_.size()) return nullptr;
    Ref<String> last = String::create(std::string_view(buf_).substr(pos_));
    pos_ = buf_.size();
    return last;
}
