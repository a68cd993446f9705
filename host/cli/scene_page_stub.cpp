// Stand-ins for the scene window's data until its functions are built:
// every request is answered 404, no name is a model's and nothing is stored.
#include "cli/scene_page.h"

namespace tavo::cli {

namespace {

PageData notYet() {
    return {404, "application/json", R"({"error":"the scene window's data is not served yet"})"};
}

} // namespace

PageData layerThumbnail(const Scene &, int, const std::string &, int) {
    return notYet();
}

PageData layerPreview(const Scene &, int, const std::string &, int) {
    return notYet();
}

PageData layerMesh(const Scene &, int, const std::string &, size_t) {
    return notYet();
}

PageData modelList(const std::string &) {
    return notYet();
}

PageData storeUpload(const std::string &, const std::string &, const std::string &, size_t, size_t,
                     const UploadLimits &) {
    return notYet();
}

bool isModelFile(const std::string &name) {
    for (const char *ext : {".obj", ".gltf", ".glb", ".json"})
        if (name.size() > std::char_traits<char>::length(ext) &&
            name.compare(name.size() - std::char_traits<char>::length(ext), std::string::npos, ext) == 0)
            return true;
    return false;
}

} // namespace tavo::cli
