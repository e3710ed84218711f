// Loaded into a peer tool (LD_PRELOAD) whose progress thread sleeps whole seconds and
// whose exit waits for that tick: a sleep becomes 10 ms, so the measured time is the
// tool's work rather than its tick.
#include <unistd.h>

extern "C" unsigned int sleep(unsigned int seconds) {
    if (seconds) ::usleep(10000);
    return 0;
}
