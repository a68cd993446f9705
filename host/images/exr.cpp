// OpenEXR through the OpenEXR Core library (the C library that validates
// the header, the chunk table and every chunk it reads). The first part's
// data window is the image: scanline or tiled (the full-resolution level),
// its R, G and B channels (or Y alone, as grey) of half, float or uint
// samples taken as linear light, clamped to [0, 1] and written with the sRGB
// transfer function; alpha and every other channel are left out. Deep
// files are refused.
#include "images/codec.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include <openexr.h>

#include "base/base.h"

namespace tavo::codec {

namespace {

constexpr int kMaxTileSide = 8192;

struct ExrSource {
    const uint8_t *data;
    size_t size;
    std::mutex lock;     // for message: chunks are decoded on several threads
    std::string message; // the library's first error message
};

int64_t exrRead(exr_const_context_t ctxt, void *userData, void *buffer, uint64_t count, uint64_t offset,
                exr_stream_error_func_ptr_t errorCallback) {
    const auto *src = static_cast<const ExrSource *>(userData);
    if (offset > src->size) {
        errorCallback(ctxt, EXR_ERR_READ_IO, "a read at offset %llu, past the end of the file",
                      static_cast<unsigned long long>(offset));
        return -1;
    }
    const uint64_t n = std::min<uint64_t>(count, src->size - offset);
    std::memcpy(buffer, src->data + offset, n);
    return int64_t(n);
}

int64_t exrSize(exr_const_context_t, void *userData) {
    return int64_t(static_cast<const ExrSource *>(userData)->size);
}

void exrError(exr_const_context_t ctxt, exr_result_t code, const char *message) {
    void *userData = nullptr;
    if (exr_get_user_data(ctxt, &userData) != EXR_ERR_SUCCESS || !userData) return;
    auto *src = static_cast<ExrSource *>(userData);
    const std::lock_guard<std::mutex> hold(src->lock);
    if (src->message.empty())
        src->message = message && *message ? message : exr_get_default_error_message(code);
}

struct ExrFile {
    exr_context_t ctxt = nullptr;
    ExrFile() = default;
    ~ExrFile() {
        if (ctxt) exr_finish(&ctxt);
    }
    ExrFile(const ExrFile &) = delete;
    ExrFile &operator=(const ExrFile &) = delete;
};

struct ExrDecoder {
    exr_const_context_t ctxt;
    exr_decode_pipeline_t pipeline{}; // all zero, as EXR_DECODE_PIPELINE_INITIALIZER
    bool started = false;
    explicit ExrDecoder(exr_const_context_t c) : ctxt(c) {}
    ~ExrDecoder() {
        if (started) exr_decoding_destroy(ctxt, &pipeline);
    }
    ExrDecoder(const ExrDecoder &) = delete;
    ExrDecoder &operator=(const ExrDecoder &) = delete;
};

// False with error from the library's message for code.
bool failed(const ExrSource &src, exr_result_t code, std::string &error) {
    error =
        "OpenEXR: " + (src.message.empty() ? std::string(exr_get_default_error_message(code)) : src.message);
    return false;
}

// The sample slots of the image: the channel that fills R, G and B, or -1.
struct ColourChannels {
    int index[3] = {-1, -1, -1};
};

bool chooseChannels(const exr_attr_chlist_t &list, ColourChannels &chosen, std::string &error) {
    int grey = -1;
    std::string names;
    for (int i = 0; i < list.num_channels; ++i) {
        const exr_attr_chlist_entry_t &entry = list.entries[i];
        const std::string name(entry.name.str, size_t(std::max(0, entry.name.length)));
        names += (names.empty() ? "" : ", ") + name;
        const int slot = name == "R" ? 0 : name == "G" ? 1 : name == "B" ? 2 : name == "Y" ? 3 : -1;
        if (slot < 0) continue;
        if (entry.x_sampling != 1 || entry.y_sampling != 1) {
            error = "the OpenEXR channel " + name + " is subsampled, which is not read";
            return false;
        }
        if (slot == 3)
            grey = i;
        else
            chosen.index[slot] = i;
    }
    if (chosen.index[0] < 0 && chosen.index[1] < 0 && chosen.index[2] < 0)
        chosen.index[0] = chosen.index[1] = chosen.index[2] = grey;
    if (chosen.index[0] < 0 && chosen.index[1] < 0 && chosen.index[2] < 0) {
        error =
            "the OpenEXR image has no R, G, B or Y channel (it has " + (names.empty() ? "none" : names) + ")";
        return false;
    }
    return true;
}

// The most that a chunk's data can exceed its stored bytes by its
// compression: a chunk table that declares a huge image in a tiny file is
// refused before the image is allocated.
uint64_t maxExpansion(uint8_t compression) {
    switch (compression) {
    case EXR_COMPRESSION_NONE:
        return 1;
    case EXR_COMPRESSION_RLE:
        return kRunLengthExpansion;
    case EXR_COMPRESSION_ZIPS:
    case EXR_COMPRESSION_ZIP:
        return kDeflateExpansion;
    default:
        return uint64_t(1) << 16;
    }
}

// The chunks of the full-resolution level, each checked against the bytes
// the file holds for it.
bool listChunks(ExrSource &src, exr_const_context_t ctxt, bool tiled, const exr_attr_box2i_t &window,
                std::vector<exr_chunk_info_t> &chunks, std::string &error) {
    auto add = [&](exr_result_t code, const exr_chunk_info_t &chunk) {
        if (code != EXR_ERR_SUCCESS) return failed(src, code, error);
        const uint64_t expansion = maxExpansion(chunk.compression);
        if (chunk.packed_size >= chunk.unpacked_size / expansion + (chunk.unpacked_size % expansion != 0)) {
            chunks.push_back(chunk);
            return true;
        }
        error = "the OpenEXR file is too small for its image: chunk " + std::to_string(chunk.idx) + " has " +
                std::to_string(chunk.packed_size) + " bytes for " + std::to_string(chunk.unpacked_size);
        return false;
    };
    exr_chunk_info_t chunk{};
    if (!tiled) {
        int32_t lines = 1;
        exr_result_t code = exr_get_scanlines_per_chunk(ctxt, 0, &lines);
        if (code != EXR_ERR_SUCCESS || lines < 1)
            return failed(src, code ? code : EXR_ERR_INVALID_ATTR, error);
        for (int64_t y = window.min.y; y <= window.max.y; y += lines)
            if (!add(exr_read_scanline_chunk_info(ctxt, 0, int(y), &chunk), chunk)) return false;
        return true;
    }
    int32_t tileWidth = 0, tileHeight = 0;
    exr_result_t code = exr_get_tile_sizes(ctxt, 0, 0, 0, &tileWidth, &tileHeight);
    if (code != EXR_ERR_SUCCESS || tileWidth < 1 || tileHeight < 1)
        return failed(src, code ? code : EXR_ERR_INVALID_ATTR, error);
    const int64_t across = (int64_t(window.max.x) - window.min.x) / tileWidth + 1;
    const int64_t down = (int64_t(window.max.y) - window.min.y) / tileHeight + 1;
    for (int64_t ty = 0; ty < down; ++ty)
        for (int64_t tx = 0; tx < across; ++tx)
            if (!add(exr_read_tile_chunk_info(ctxt, 0, int(tx), int(ty), 0, 0, &chunk), chunk)) return false;
    return true;
}

// The sRGB codes of linear values: steps[k] is the value at which code k + 1
// begins (the inverse of the transfer function at the midpoint between the
// codes), and start[i] the code of the value i / kBins, from which a value
// of that bin counts up the steps it passes: a step or two at most, the
// curve being steepest at 0 (12.92 x 255 codes over the range).
constexpr int kBins = 4096;

struct SrgbTable {
    float steps[256];
    uint8_t start[kBins + 1];
    SrgbTable() {
        for (int k = 0; k < 255; ++k) {
            const double v = (k + 0.5) / 255.0;
            steps[k] = float(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
        }
        steps[255] = std::numeric_limits<float>::infinity();
        int code = 0;
        for (int i = 0; i <= kBins; ++i) {
            const float v = float(i) / kBins;
            while (v >= steps[code])
                ++code;
            start[i] = uint8_t(code);
        }
    }
};

const SrgbTable &srgbTable() {
    static const SrgbTable table;
    return table;
}

uint8_t toSrgb(const SrgbTable &table, float linear) {
    if (!(linear > 0.0f)) return 0; // NaN, zero and below
    if (linear >= 1.0f) return 255;
    int code = table.start[int(linear * kBins)];
    while (linear >= table.steps[code])
        ++code;
    return uint8_t(code);
}

struct ChunkPlace {
    int64_t x, y; // of its first pixel in the image
    int64_t width, height;
};

// Where a chunk's pixels go, or false when they lie outside the image.
bool placeOf(const exr_chunk_info_t &chunk, bool tiled, const exr_attr_box2i_t &window, int32_t tileWidth,
             int32_t tileHeight, ChunkPlace &place) {
    place.x = tiled ? int64_t(chunk.start_x) * tileWidth : int64_t(chunk.start_x) - window.min.x;
    place.y = tiled ? int64_t(chunk.start_y) * tileHeight : int64_t(chunk.start_y) - window.min.y;
    place.width = chunk.width;
    place.height = chunk.height;
    const int64_t imageWidth = int64_t(window.max.x) - window.min.x + 1;
    const int64_t imageHeight = int64_t(window.max.y) - window.min.y + 1;
    return place.x >= 0 && place.y >= 0 && place.width >= 0 && place.height >= 0 &&
           place.x + place.width <= imageWidth && place.y + place.height <= imageHeight;
}

// Where the pixels of a chunk go and how: what every chunk's decode shares.
struct ChunkTarget {
    exr_const_context_t ctxt;
    bool tiled;
    exr_attr_box2i_t window;
    int32_t tileWidth, tileHeight;
    ColourChannels chosen;
    Image *out;
};

// Decodes one chunk's channels as floats with decoder and writes its
// chosen ones as sRGB; false with the library's code, or with
// EXR_ERR_CORRUPT_CHUNK when the chunk lies outside the image.
exr_result_t decodeChunk(const ChunkTarget &t, const exr_chunk_info_t &chunk, ExrDecoder &decoder,
                         std::vector<float> &samples) {
    ChunkPlace place{};
    if (!placeOf(chunk, t.tiled, t.window, t.tileWidth, t.tileHeight, place)) return EXR_ERR_CORRUPT_CHUNK;
    exr_result_t code = decoder.started ? exr_decoding_update(t.ctxt, 0, &chunk, &decoder.pipeline)
                                        : exr_decoding_initialize(t.ctxt, 0, &chunk, &decoder.pipeline);
    if (code != EXR_ERR_SUCCESS) return code;
    decoder.started = true;
    // Every channel is decoded, each into its own slot of the pixel (the
    // library's routines take every pointer), and the pixel has one slot
    // more than it has channels: the library's routines for four
    // interleaved or planar channels take the channels in another order,
    // its generic one in the order given.
    const auto slots = size_t(decoder.pipeline.channel_count) + 1;
    samples.assign(size_t(place.width) * size_t(place.height) * slots, 0.0f);
    for (int16_t c = 0; c < decoder.pipeline.channel_count; ++c) {
        exr_coding_channel_info_t &channel = decoder.pipeline.channels[c];
        channel.decode_to_ptr = reinterpret_cast<uint8_t *>(samples.data() + c);
        channel.user_pixel_stride = int32_t(slots * sizeof(float));
        channel.user_line_stride = int32_t(size_t(place.width) * slots * sizeof(float));
        channel.user_data_type = EXR_PIXEL_FLOAT;
        channel.user_bytes_per_element = int16_t(sizeof(float));
    }
    code = exr_decoding_choose_default_routines(t.ctxt, 0, &decoder.pipeline);
    if (code == EXR_ERR_SUCCESS) code = exr_decoding_run(t.ctxt, 0, &decoder.pipeline);
    if (code != EXR_ERR_SUCCESS) return code;
    const SrgbTable &table = srgbTable();
    for (int64_t y = 0; y < place.height; ++y) {
        const float *row = samples.data() + size_t(y) * size_t(place.width) * slots;
        uint8_t *target =
            t.out->rgb.data() + (size_t(place.y + y) * size_t(t.out->width) + size_t(place.x)) * 3;
        for (int64_t x = 0; x < place.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const int from = t.chosen.index[c];
                target[x * 3 + c] = from < 0 ? 0 : toSrgb(table, row[size_t(x) * slots + size_t(from)]);
            }
    }
    return EXR_ERR_SUCCESS;
}

// Decodes the chunks on every core, in pieces of consecutive chunks that
// each have a decoder of their own (the library reads chunks of one file
// from several threads at once).
bool decodeChunks(ExrSource &src, exr_const_context_t ctxt, bool tiled, const exr_attr_box2i_t &window,
                  const std::vector<exr_chunk_info_t> &chunks, const ColourChannels &chosen, Image &out,
                  std::string &error) {
    ChunkTarget target{ctxt, tiled, window, 0, 0, chosen, &out};
    if (tiled) exr_get_tile_sizes(ctxt, 0, 0, 0, &target.tileWidth, &target.tileHeight);
    std::atomic<int> firstFailure{EXR_ERR_SUCCESS};
    const size_t pieces = std::min<size_t>(chunks.size(), 256);
    parallelFor(pieces, 0, [&](size_t piece) {
        ExrDecoder decoder(ctxt);
        std::vector<float> samples;
        const size_t end = (piece + 1) * chunks.size() / pieces;
        for (size_t i = piece * chunks.size() / pieces; i < end && firstFailure == EXR_ERR_SUCCESS; ++i) {
            const exr_result_t code = decodeChunk(target, chunks[i], decoder, samples);
            int none = EXR_ERR_SUCCESS;
            if (code != EXR_ERR_SUCCESS) firstFailure.compare_exchange_strong(none, code);
        }
    });
    if (firstFailure == EXR_ERR_SUCCESS) return true;
    if (firstFailure == EXR_ERR_CORRUPT_CHUNK && src.message.empty()) {
        error = "an OpenEXR chunk lies outside the image";
        return false;
    }
    return failed(src, firstFailure, error);
}

// Opens the first part and checks what the header says; sets the window,
// the storage and the channels.
bool openPart(ExrSource &src, ExrFile &file, exr_attr_box2i_t &window, bool &tiled, ColourChannels &chosen,
              std::string &error) {
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    init.user_data = &src;
    init.read_fn = exrRead;
    init.size_fn = exrSize;
    init.error_handler_fn = exrError;
    init.max_image_width = maxImageSide();
    init.max_image_height = maxImageSide();
    init.max_tile_width = kMaxTileSide;
    init.max_tile_height = kMaxTileSide;
    exr_result_t code = exr_start_read(&file.ctxt, "image", &init);
    if (code != EXR_ERR_SUCCESS) return failed(src, code, error);
    exr_storage_t storage = EXR_STORAGE_LAST_TYPE;
    code = exr_get_storage(file.ctxt, 0, &storage);
    if (code != EXR_ERR_SUCCESS) return failed(src, code, error);
    if (storage != EXR_STORAGE_SCANLINE && storage != EXR_STORAGE_TILED) {
        error = "a deep OpenEXR image, which is not read";
        return false;
    }
    tiled = storage == EXR_STORAGE_TILED;
    code = exr_get_data_window(file.ctxt, 0, &window);
    if (code != EXR_ERR_SUCCESS) return failed(src, code, error);
    const exr_attr_chlist_t *channels = nullptr;
    code = exr_get_channels(file.ctxt, 0, &channels);
    if (code != EXR_ERR_SUCCESS || !channels)
        return failed(src, code ? code : EXR_ERR_MISSING_REQ_ATTR, error);
    return chooseChannels(*channels, chosen, error);
}

} // namespace

bool decodeExr(const uint8_t *data, size_t size, Image &out, bool headerOnly, std::string &error) {
    ExrSource src{data, size, {}, {}};
    ExrFile file;
    exr_attr_box2i_t window{};
    bool tiled = false;
    ColourChannels chosen;
    if (!openPart(src, file, window, tiled, chosen, error)) return false;
    const int64_t width = int64_t(window.max.x) - window.min.x + 1;
    const int64_t height = int64_t(window.max.y) - window.min.y + 1;
    if (width < 1 || height < 1 || width > UINT32_MAX || height > UINT32_MAX) {
        error = "image size " + std::to_string(width) + " x " + std::to_string(height) + " is not allowed";
        return false;
    }
    if (!sizeAllowed(uint32_t(width), uint32_t(height), error)) return false;
    if (headerOnly) return takeHeaderSize(out, uint32_t(width), uint32_t(height), error);
    std::vector<exr_chunk_info_t> chunks;
    try {
        if (!listChunks(src, file.ctxt, tiled, window, chunks, error)) return false;
        if (!allocateImage(out, uint32_t(width), uint32_t(height), error)) return false;
        if (decodeChunks(src, file.ctxt, tiled, window, chunks, chosen, out, error)) return true;
    } catch (const std::bad_alloc &) {
        error = "not enough memory to decode the OpenEXR image";
    }
    out = Image();
    return false;
}

} // namespace tavo::codec
