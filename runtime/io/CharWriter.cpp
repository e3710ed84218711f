/*
 * Collects text per thread in pending_ under mutex_, moves what is ready into a local string and
 * sends it after the lock is released. The destructor sends what is left without locking, so no
 * other thread may still be using the writer.
 */
#include "runtime/io/CharWriter.h"

Ref<CharWriter> CharWriter::create(Ref<OutStrm> out) {
    if (!out) return nullptr;
    return Ref<CharWriter>(new CharWriter(std::move(out)));
}

CharWriter::~CharWriter() {
    for (auto& [id, text] : pending_) send(text);
}

void CharWriter::write(std::string_view text) {
    std::string ready;
    {
        std::lock_guard<std::mutex> g(mutex_);
        std::string& line = pending_[std::this_thread::get_id()];
        line.append(text);
        const size_t lastEol = line.rfind('\n');
        if (lastEol != std::string::npos) {
            // For "a\nb\nc" this takes "a\nb\n" and keeps "c".
            ready = line.substr(0, lastEol + 1);
            line.erase(0, lastEol + 1);
        } else if (line.size() >= kMaxPending) {
            ready.swap(line);
        }
        // Removing empty entries keeps ended threads from piling up in the map; line must not be
        // used after this.
        if (line.empty()) pending_.erase(std::this_thread::get_id());
    }
    // Written outside the lock: a slow stream must not hold up other threads' printing.
    if (!ready.empty()) send(ready);
}

void CharWriter::flush() {
    std::string ready;
    {
        std::lock_guard<std::mutex> g(mutex_);
        auto it = pending_.find(std::this_thread::get_id());
        if (it == pending_.end()) return;
        ready.swap(it->second);
        pending_.erase(it);
    }
    send(ready);
}

void CharWriter::send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // Capped at 1 GiB so that the count fits the stream's 32-bit length; after a short write
        // the loop continues at done.
        const u32 chunk = static_cast<u32>(std::min<size_t>(bytes.size() - done, 0x40000000));
        const u32 k = out_->write(bytes.data() + done, chunk);
        if (k == 0) return;  // the stream is full or failed: the rest is lost
        done += k;
    }
}
