#include "app/Config.h"

#include <string>

#include "app/ProductConfigData.h"
#include "runtime/core/Containers.h"

namespace {

using Lines = TVector<Ref<String>>;

// Lines of the configuration; written on the start-up path before any reader runs.
Ref<Lines>& storedLines() {
    static Ref<Lines> lines = Lines::create();
    return lines;
}

// The key stream that tools/genconfig.py XORs the configuration with.
class KeyStream {
public:
    explicit KeyStream(u32 seed) : state_(seed) {}
    u8 next() {
        state_ = (state_ * 1103515245u + 12345u) & 0x7FFFFFFFu;
        return static_cast<u8>(state_ >> 16);
    }

private:
    u32 state_;
};

// Cuts at every line feed; the text after the last one forms the last line.
Ref<Lines> cutAtLineFeeds(std::string_view text) {
    Ref<Lines> lines = Lines::create();
    size_t start = 0;
    for (size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', start)) {
        lines->add(str(text.substr(start, lf - start)));
        start = lf + 1;
    }
    lines->add(str(text.substr(start)));
    return lines;
}

// The program's own configuration text, unscrambled.
std::string productText() {
    KeyStream key(kProductConfigKeySeed);
    std::string plain;
    plain.reserve(sizeof kProductConfigScrambled);
    for (u8 b : kProductConfigScrambled) plain.push_back(static_cast<char>(b ^ key.next()));
    return plain;
}

}  // namespace

Ref<String> splitLines(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        const u8 b = static_cast<u8>(c);
        if (b >= 32 || b == '\n') kept.push_back(c);
    }
    return str(kept);
}

void Config::build() {
    buildFrom(productText());
}

void Config::buildFrom(std::string_view plainText) {
    storedLines() = cutAtLineFeeds(sv(splitLines(plainText)));
}

Ref<String> Config::line(u32 index) {
    return storedLines()->get(index);
}

u32 Config::lineCount() {
    return static_cast<u32>(storedLines()->size());
}
