// A slow disk for the typing benchmark, preloaded into the programs it
// starts: fsync and fdatasync first sleep DOVU_BENCH_SYNC_DELAY_MS
// milliseconds, then do their work.
#include <dlfcn.h>
#include <time.h>

#include <cstdlib>

namespace {

void wait_like_a_slow_disk() {
    const char* text = std::getenv("DOVU_BENCH_SYNC_DELAY_MS");
    const long ms = text != nullptr ? std::atol(text) : 0;
    if (ms <= 0) return;
    timespec left{ms / 1000, (ms % 1000) * 1'000'000};
    while (nanosleep(&left, &left) != 0) {
    }
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
    static auto real = next<int (*)(int)>("fsync");
    wait_like_a_slow_disk();
    return real(fd);
}

extern "C" int fdatasync(int fd) {
    static auto real = next<int (*)(int)>("fdatasync");
    wait_like_a_slow_disk();
    return real(fd);
}
