// tinygltf, compiled once with the options of gltf_internal.h. Its writer
// (unused here) needs <fstream>, which it includes only when it does its own
// file access.
#include <fstream>

#define TINYGLTF_IMPLEMENTATION
#include "gltf/gltf_internal.h"

namespace tavo::gltf {

std::string libraryUriKey(const std::string &uri) {
    return tinygltf::dlib::urldecode(uri);
}

} // namespace tavo::gltf
