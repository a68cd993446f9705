/*
 * Moves whole files between disk and memory for tests, byte for byte, and answers simple questions
 * about paths. Reads and writes open in binary mode and throw std::runtime_error with the path on
 * failure, so a broken setup ends the test there.
 */
#include "support/host/host_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

namespace tavo::testing {

void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    writeFile(path, std::string(bytes.begin(), bytes.end()));
}

std::vector<uint8_t> readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string &path) {
    struct stat info;
    // True for folders as well; a link whose target is gone counts as absent.
    return ::stat(path.c_str(), &info) == 0;
}

std::vector<std::string> listFolder(const std::string &path) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename());
    // directory_iterator gives no fixed order, so sorting makes comparisons repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace tavo::testing
