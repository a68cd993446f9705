// Replays fuzz inputs through a target without libFuzzer, so that the
// ordinary test suite (and its sanitizer build) runs every seed and every
// input that once failed. Arguments are files or folders of files; each file
// is one input; a name that does not exist is skipped. A broken invariant or a sanitizer report ends the
// process, which fails the test.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

int replay(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "replaying %s (%zu bytes)\n", file.string().c_str(), bytes.size());
    // A null pointer for an empty input would differ from what libFuzzer
    // hands over; give a real one.
    static const uint8_t none = 0;
    LLVMFuzzerTestOneInput(bytes.empty() ? &none : bytes.data(), bytes.size());
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    int inputs = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path path(argv[i]);
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) {
            std::vector<std::filesystem::path> files;
            for (const auto &entry : std::filesystem::directory_iterator(path))
                if (entry.is_regular_file()) files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const auto &file : files)
                inputs += replay(file);
        } else if (std::filesystem::is_regular_file(path, ec)) {
            inputs += replay(path);
        } else if (std::filesystem::exists(path, ec)) {
            std::fprintf(stderr, "%s: neither a file nor a folder\n", argv[i]);
            return 1;
        }
        // A target without regressions has no folder of them yet.
    }
    std::fprintf(stderr, "%d inputs replayed\n", inputs);
    return 0;
}
