// Stand-ins for tavo-import that misbehave as a hostile file could make the
// real one misbehave, one per FAKE_ variant: the host must end each with a
// clear error and stay unharmed.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

int main() {
#if defined(FAKE_CRASH)
    std::abort();
#elif defined(FAKE_HANG)
    for (;;)
        ::pause();
#elif defined(FAKE_SPIN)
    volatile unsigned long n = 0;
    for (;;)
        n = n + 1;
#elif defined(FAKE_MEMORY)
    // Touches memory until the address-space limit refuses more; stops at
    // 8 GiB so that a run without the limit cannot take the machine.
    std::vector<char *> blocks;
    for (int i = 0; i < 512; ++i) {
        char *block = static_cast<char *>(std::malloc(size_t(16) << 20));
        if (!block) return 3;
        std::memset(block, 1, size_t(16) << 20);
        blocks.push_back(block);
    }
    return 0;
#elif defined(FAKE_GARBAGE)
    static const char reply[] = "TVIM\x01\x00\x00\x00\x00\xff\xff\xff\xff";
    (void)!::write(1, reply, sizeof reply - 1);
    return 0;
#elif defined(FAKE_KILLED)
    ::kill(::getpid(), SIGKILL);
    return 0;
#elif defined(FAKE_LINGER)
    ::close(1);
    for (;;)
        ::pause();
#elif defined(FAKE_ECHO)
    // Answers with the file itself: a test writes the reply it wants read.
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(0, chunk, sizeof chunk);
        if (n <= 0) return n == 0 ? 0 : 1;
        if (::write(1, chunk, size_t(n)) != n) return 1;
    }
#elif defined(FAKE_SILENT)
    return 0;
#elif defined(FAKE_FAIL)
    return 9;
#else
#error "define one FAKE_ variant"
#endif
}
