#include <wingdiplus_pngcodec.h>

#include <png.h>

#include <cstring>

namespace wingdiplus {
namespace {

const std::uint8_t k_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// What the decoder's callbacks and its error path share.  It is made
// before libpng may jump back, so nothing of it is lost on a jump.
struct ReadState {
    const std::uint8_t       *data = nullptr;
    std::size_t               size = 0;
    std::size_t               position = 0;
    Pixels                    decoded;
    std::vector<std::uint8_t> rows;  // RGBA rows while decoding
    std::vector<png_bytep>    rowPointers;
    bool                      tooLarge = false;
};

void readBytes(png_structp png, png_bytep out, png_size_t length)
{
    ReadState *state = static_cast<ReadState *>(png_get_io_ptr(png));
    if (length > state->size - state->position) {
        png_error(png, "truncated");
    }
    std::memcpy(out, state->data + state->position, length);
    state->position += length;
}

void fail(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void ignore(png_structp, png_const_charp) {}

// Runs the whole decoding; libpng jumps back here on an error.
bool readImage(png_structp png, png_infop info, ReadState *state)
{
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_read_fn(png, state, &readBytes);
    png_set_user_limits(png, png_uint_32(Pixels::k_MAX_SIDE), png_uint_32(Pixels::k_MAX_SIDE));
    png_set_chunk_malloc_max(png, 8 * 1024 * 1024);
    png_read_info(png, info);
    const png_uint_32 width  = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (!Pixels::fits(width, height)) {
        state->tooLarge = true;
        return false;
    }
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t(width) * 4) {
        return false;
    }
    state->rows.resize(std::size_t(width) * 4 * height);
    state->rowPointers.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) {
        state->rowPointers[y] = state->rows.data() + std::size_t(y) * width * 4;
    }
    png_read_image(png, state->rowPointers.data());
    state->decoded.reset(int(width), int(height));
    for (std::size_t i = 0; i < state->decoded.argb.size(); ++i) {
        const std::uint8_t *p = &state->rows[4 * i];
        state->decoded.argb[i] = (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[0]) << 16)
                                 | (std::uint32_t(p[1]) << 8) | p[2];
    }
    return true;
}

struct WriteState {
    std::vector<std::uint8_t> *out;
    std::vector<std::uint8_t>  rows;
    std::vector<png_bytep>     rowPointers;
};

void writeBytes(png_structp png, png_bytep data, png_size_t length)
{
    WriteState *state = static_cast<WriteState *>(png_get_io_ptr(png));
    state->out->insert(state->out->end(), data, data + length);
}

void flush(png_structp) {}

bool writeImage(png_structp png, png_infop info, const Pixels &image, WriteState *state)
{
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_write_fn(png, state, &writeBytes, &flush);
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, state->rowPointers.data());
    png_write_end(png, nullptr);
    return true;
}

// The header chunk comes first: its size is checked here, before libpng
// reads the chunks that follow it.  -2 above the limit, -1 without a
// header chunk, else 0.
int checkHeaderSize(const std::uint8_t *data, std::size_t size)
{
    if (size < 24 || std::memcmp(data + 12, "IHDR", 4) != 0) {
        return -1;
    }
    const auto read32 = [&](std::size_t at) {
        return (std::uint32_t(data[at]) << 24) | (std::uint32_t(data[at + 1]) << 16)
               | (std::uint32_t(data[at + 2]) << 8) | data[at + 3];
    };
    const std::uint32_t width  = read32(16);
    const std::uint32_t height = read32(20);
    if (width == 0 || height == 0) {
        return -1;
    }
    return Pixels::fits(width, height) ? 0 : -2;
}

}  // close unnamed namespace

bool PngCodec::isPng(const std::uint8_t *data, std::size_t size)
{
    return size >= sizeof k_SIGNATURE && std::memcmp(data, k_SIGNATURE, sizeof k_SIGNATURE) == 0;
}

int PngCodec::decode(const std::uint8_t *data, std::size_t size, Pixels *image)
{
    if (!isPng(data, size)) {
        return -1;
    }
    if (const int sized = checkHeaderSize(data, size)) {
        return sized;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &fail, &ignore);
    if (!png) {
        return -1;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return -1;
    }
    ReadState state;
    state.data = data;
    state.size = size;
    const bool read = readImage(png, info, &state);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!read) {
        return state.tooLarge ? -2 : -1;
    }
    *image = std::move(state.decoded);
    return 0;
}

int PngCodec::encode(const Pixels &image, std::vector<std::uint8_t> *out)
{
    if (image.width <= 0 || image.height <= 0) {
        return -1;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, &fail, &ignore);
    if (!png) {
        return -1;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return -1;
    }
    WriteState state{out, {}, {}};
    state.rows.resize(image.argb.size() * 4);
    for (std::size_t i = 0; i < image.argb.size(); ++i) {
        const std::uint32_t pixel = image.argb[i];
        state.rows[4 * i]         = std::uint8_t(pixel >> 16);
        state.rows[4 * i + 1]     = std::uint8_t(pixel >> 8);
        state.rows[4 * i + 2]     = std::uint8_t(pixel);
        state.rows[4 * i + 3]     = std::uint8_t(pixel >> 24);
    }
    for (int y = 0; y < image.height; ++y) {
        state.rowPointers.push_back(state.rows.data() + std::size_t(y) * std::size_t(image.width) * 4);
    }
    const std::size_t before  = out->size();
    const bool        written = writeImage(png, info, image, &state);
    png_destroy_write_struct(&png, &info);
    if (!written) {
        out->resize(before);
        return -1;
    }
    return 0;
}

}  // namespace wingdiplus
