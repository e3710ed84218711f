// A program whose main returns right after building its window: the toolkit keeps it
// running on the event loop; a timer ends it after three ticks.
#include <cstdio>

#include "runtime/gui/App.h"

int main() {
    AppLock lock;
    Ref<Frame> f = Frame::create(str("Main"), 1);
    f->setBounds({0, 0, 640, 480});
    f->show();
    static int ticks = 0;
    Ref<WinTimer> t = WinTimer::create(10, FnListener::create([](const Ref<Event>&) {
        std::printf("tick %d\n", ++ticks);
        std::fflush(stdout);
        if (ticks == 3) App::getApp()->quit();
    }));
    t->start();
    std::printf("main returns\n");
    std::fflush(stdout);
    return 0;
}
