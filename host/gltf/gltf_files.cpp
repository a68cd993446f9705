// tinygltf's file access: the buffers a glTF file names, read from data:
// URIs or from files inside the model's folder, and the encoded bytes of the
// images it holds, handed over undecoded.
#include "files/files.h"
#include "gltf/gltf_internal.h"

namespace tavo::gltf {

namespace {

bool callbackFileExists(const std::string &key, void *user) {
    Context &ctx = *static_cast<Context *>(user);
    auto found = ctx.bufferByKey.find(key);
    if (found == ctx.bufferByKey.end()) return false;
    const size_t index = found->second;
    const std::string &uri = ctx.bufferUris[index];
    const std::string what =
        "buffer " + std::to_string(index) + " ('" + (isDataUri(uri) ? "data:..." : uri) + "') ";
    std::vector<uint8_t> bytes;
    std::string reason, mediaType;
    if (isDataUri(uri)) {
        if (!decodeDataUri(uri, kMaxModelFileBytes, bytes, mediaType, reason)) {
            ctx.bufferError = what + reason;
            return false;
        }
    } else {
        std::string resolved;
        if (!resolveModelUri(ctx.folder, uri, resolved, reason)) {
            ctx.bufferError = what + reason;
            return false;
        }
        if (!readModelBytes(resolved, kMaxModelFileBytes, bytes, reason)) {
            ctx.bufferError = what + "cannot be read: " + reason;
            return false;
        }
    }
    ctx.pendingKey = key;
    ctx.pending.assign(bytes.begin(), bytes.end());
    return true;
}

// No expansion at all: no home folder, no variables, no shell.
std::string callbackExpandFilePath(const std::string &path, void *) {
    return path;
}

bool callbackReadWholeFile(std::vector<unsigned char> *out, std::string *err, const std::string &key,
                           void *user) {
    Context &ctx = *static_cast<Context *>(user);
    if (key != ctx.pendingKey) {
        if (err) *err += "not a buffer of the file";
        return false;
    }
    out->swap(ctx.pending);
    ctx.pending.clear();
    ctx.pendingKey.clear();
    return true;
}

bool callbackWriteWholeFile(std::string *err, const std::string &, const std::vector<unsigned char> &,
                            void *) {
    if (err) *err += "the host writes no glTF files";
    return false;
}

bool callbackLoadImage(tinygltf::Image *image, const int index, std::string *, std::string *, int, int,
                       const unsigned char *bytes, int size, void *user) {
    Context &ctx = *static_cast<Context *>(user);
    if (index < 0) return true;
    if (ctx.embedded.size() <= size_t(index)) {
        ctx.embedded.resize(size_t(index) + 1);
        ctx.hasEmbedded.resize(size_t(index) + 1, 0);
    }
    ctx.hasEmbedded[size_t(index)] = 1;
    // The loader hands over a buffer view's bytes without holding the view
    // against its buffer, and a buffer may not be whole yet (a meshopt
    // fallback buffer is filled later): such an image is taken from its
    // view, checked, when the images are converted.
    if (image && image->bufferView >= 0) return true;
    if (bytes && size > 0) ctx.embedded[size_t(index)].assign(bytes, bytes + size);
    return true;
}

} // namespace

void collectBuffers(Context &ctx, const Json &root) {
    auto buffers = root.find("buffers");
    if (buffers == root.end() || !buffers->is_array()) return;
    for (size_t i = 0; i < buffers->size(); ++i) {
        const Json &buffer = (*buffers)[i];
        std::string uri;
        auto u = buffer.find("uri");
        if (u != buffer.end() && u->is_string()) uri = u->get<std::string>();
        ctx.bufferUris.push_back(uri);
        if (!uri.empty()) ctx.bufferByKey.emplace(libraryUriKey(uri), i);
    }
}

void useModelFiles(tinygltf::TinyGLTF &loader, Context &ctx) {
    tinygltf::FsCallbacks fs;
    fs.FileExists = callbackFileExists;
    fs.ExpandFilePath = callbackExpandFilePath;
    fs.ReadWholeFile = callbackReadWholeFile;
    fs.WriteWholeFile = callbackWriteWholeFile;
    fs.user_data = &ctx;
    loader.SetFsCallbacks(fs);
    loader.SetImageLoader(callbackLoadImage, &ctx);
}

} // namespace tavo::gltf
