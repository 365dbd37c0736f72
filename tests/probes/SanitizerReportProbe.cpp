// Stands in for the program in a sanitizer build, and gets a report from the build's sanitizer:
// a read of freed memory (AddressSanitizer) or a race (ThreadSanitizer). The window suite checks
// with it that a report of the program it drives fails the test.

#include <cstdio>
#include <memory>
#include <thread>

namespace {

int g_shared = 0;

} // namespace

int main()
{
#if defined(__SANITIZE_THREAD__)
    std::thread writer([] { ++g_shared; });
    ++g_shared;
    writer.join();
#else
    auto freed = std::make_unique<int[]>(4);
    int* stale = freed.get();
    freed.reset();
    g_shared = stale[1];
#endif
    std::printf("%d\n", g_shared);
    return 0;
}
