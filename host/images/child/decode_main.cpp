// tavo-decode: the child process that decodes OpenEXR files for tavo-host,
// so that a fault of the library on a hostile file ends this process and
// not the host. It reads the file from standard input and writes one reply
// (images/codec.h, ChildReplyHeader) to standard output; the parent gives
// it no environment and no other open file, and it limits its own memory
// and time before it reads anything.
//
//   tavo-decode header|decode MAX_SIDE MAX_PIXELS
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "images/codec.h"
#include "images/images.h"

namespace {

constexpr rlim_t kMemoryBytes = rlim_t(6) << 30; // the largest image's input and pixels, twice over
constexpr rlim_t kCpuSeconds = 120;
constexpr size_t kMaxInput = size_t(1) << 30; // as the host's image file cap

bool readAll(int fd, std::vector<uint8_t> &bytes) {
    uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (bytes.size() + size_t(n) > kMaxInput) return false;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
}

bool writeAll(int fd, const void *data, size_t size) {
    const auto *p = static_cast<const uint8_t *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reserves terabytes of address space for its shadow, so a
// sanitizer build cannot cap its address space.
constexpr bool kCapAddressSpace = false;
#else
constexpr bool kCapAddressSpace = true;
#endif

// The limits the process runs under, set before it reads a byte: it ends
// with its parent, gains no privileges, has at most kMemoryBytes of memory
// and kCpuSeconds of processor time (SIGXCPU, then SIGKILL a little later)
// and leaves no core file.
void limitThisProcess() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    struct rlimit lim;
    if (kCapAddressSpace) {
        lim.rlim_cur = lim.rlim_max = kMemoryBytes;
        ::setrlimit(RLIMIT_AS, &lim);
    }
    lim.rlim_cur = kCpuSeconds;
    lim.rlim_max = kCpuSeconds + 2;
    ::setrlimit(RLIMIT_CPU, &lim);
    lim.rlim_cur = lim.rlim_max = 0;
    ::setrlimit(RLIMIT_CORE, &lim);
}

} // namespace

int main(int argc, char **argv) {
    limitThisProcess();
    if (argc != 4) return 2;
    const bool headerOnly = std::strcmp(argv[1], "header") == 0;
    if (!headerOnly && std::strcmp(argv[1], "decode") != 0) return 2;
    tavo::setImageLimits(std::atoi(argv[2]), std::atoll(argv[3]));
    std::vector<uint8_t> bytes;
    tavo::Image image;
    std::string error;
    bool ok = false;
    try {
        if (readAll(0, bytes))
            ok = tavo::codec::decodeExr(bytes.data(), bytes.size(), image, headerOnly, error);
        else
            error = "the decoder could not read the file";
    } catch (const std::bad_alloc &) {
        error = "not enough memory to decode the OpenEXR image";
    }
    if (!ok && error.empty()) error = "the OpenEXR decoder failed";
    if (error.size() > tavo::codec::kMaxChildMessage) error.resize(tavo::codec::kMaxChildMessage);
    tavo::codec::ChildReplyHeader header{};
    std::memcpy(header.magic, tavo::codec::kChildReplyMagic, sizeof header.magic);
    header.ok = ok ? 1 : 0;
    header.width = ok ? uint32_t(image.width) : 0;
    header.height = ok ? uint32_t(image.height) : 0;
    header.messageLength = uint32_t(ok ? 0 : error.size());
    if (!writeAll(1, &header, sizeof header)) return 3;
    if (!ok) return writeAll(1, error.data(), error.size()) ? 0 : 3;
    return writeAll(1, image.rgb.data(), image.rgb.size()) ? 0 : 3;
}
