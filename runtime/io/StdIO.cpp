#include "runtime/io/StdIO.h"

#include <mutex>
#include <unistd.h>

namespace {

// Forwards to whatever standard output currently is.
class StdOutTarget : public OutStrm {
public:
    u32 write(const void* p, u32 n) override {
        Ref<OutStrm> to = target();
        return to ? to->write(p, n) : 0;
    }
    Ref<OutStrm> target() {
        std::lock_guard<std::mutex> g(mutex_);
        return target_;
    }
    void setTarget(Ref<OutStrm> to) {
        std::lock_guard<std::mutex> g(mutex_);
        target_ = to ? std::move(to) : host_;
    }

private:
    std::mutex mutex_;
    Ref<OutStrm> host_ = FdOutStrm::create(STDOUT_FILENO);
    Ref<OutStrm> target_ = host_;
};

struct StdOutState {
    Ref<StdOutTarget> target{new StdOutTarget};
    Ref<CharPrinter> printer = CharPrinter::create(CharWriter::create(target));
};

// Never destroyed: code that runs while the process exits may still print.
StdOutState& state() {
    static StdOutState* s = new StdOutState;
    return *s;
}

}  // namespace

void StdIO::stdOut(Ref<OutStrm> out) {
    // This thread's unfinished line belongs to the old target.
    state().printer->flush();
    state().target->setTarget(std::move(out));
}

Ref<OutStrm> StdIO::stdOutStream() { return state().target->target(); }

Ref<CharPrinter> StdIO::stdOutPrinter() { return state().printer; }
