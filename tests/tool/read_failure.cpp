// Preloaded into the offline tool by its tests: reads from standard input fail with EIO once
// KLANGSIEB_FAIL_AFTER bytes have been read, as on a failing disk or device, so that the tests
// can check what the tool does with a read error in the middle of a recording.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    using Read = ssize_t (*)(int, void*, size_t);
    static const Read real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
    static const long long limit = [] {
        const char* v = std::getenv("KLANGSIEB_FAIL_AFTER");
        return v != nullptr ? std::atoll(v) : -1;
    }();
    static long long done = 0;
    if (fd != STDIN_FILENO || limit < 0) return real(fd, buffer, count);
    if (done >= limit) {
        errno = EIO;
        return -1;
    }
    const ssize_t got =
        real(fd, buffer, std::min<size_t>(count, static_cast<size_t>(limit - done)));
    if (got > 0) done += got;
    return got;
}
