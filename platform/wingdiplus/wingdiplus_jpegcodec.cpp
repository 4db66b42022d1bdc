#include <wingdiplus_jpegcodec.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace wingdiplus {
namespace {

// libjpeg's error manager with the place to jump back to.
struct ErrorManager {
    jpeg_error_mgr manager;
    std::jmp_buf   jump;
};

void failJump(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager *>(info->err)->jump, 1);
}

void silence(j_common_ptr) {}

void installErrors(ErrorManager *errors)
{
    jpeg_std_error(&errors->manager);
    errors->manager.error_exit     = &failJump;
    errors->manager.output_message = &silence;
}

// Working memory of a decoder beyond its image: progressive files keep
// coefficients for the whole frame.
constexpr long k_MAX_WORKING_MEMORY = 256L * 1024 * 1024;

struct JpegReadState {
    Pixels                    decoded;
    std::vector<std::uint8_t> row;
    bool                      tooLarge = false;
};

bool readJpegImage(jpeg_decompress_struct *info, const std::uint8_t *data, std::size_t size,
               JpegReadState *state)
{
    jpeg_mem_src(info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK) {
        return false;
    }
    if (!Pixels::fits(info->image_width, info->image_height)) {
        state->tooLarge = true;
        return false;
    }
    if (info->jpeg_color_space != JCS_GRAYSCALE && info->jpeg_color_space != JCS_RGB
        && info->jpeg_color_space != JCS_YCbCr) {
        return false;
    }
    info->out_color_space = JCS_RGB;
    info->mem->max_memory_to_use = k_MAX_WORKING_MEMORY;
    jpeg_start_decompress(info);
    if (info->output_components != 3) {
        return false;
    }
    state->decoded.reset(int(info->output_width), int(info->output_height));
    state->row.resize(std::size_t(info->output_width) * 3);
    while (info->output_scanline < info->output_height) {
        const int  y   = int(info->output_scanline);
        JSAMPROW   row = state->row.data();
        if (jpeg_read_scanlines(info, &row, 1) != 1) {
            return false;
        }
        for (int x = 0; x < state->decoded.width; ++x) {
            const std::uint8_t *p = &state->row[std::size_t(x) * 3];
            state->decoded.at(x, y) = 0xFF000000u | (std::uint32_t(p[0]) << 16)
                                      | (std::uint32_t(p[1]) << 8) | p[2];
        }
    }
    jpeg_finish_decompress(info);
    return true;
}

// Jumps land here, in a frame that holds no object with a destructor.
bool decodeGuarded(jpeg_decompress_struct *info, ErrorManager *errors, const std::uint8_t *data,
                   std::size_t size, JpegReadState *state)
{
    if (setjmp(errors->jump)) {
        return false;
    }
    return readJpegImage(info, data, size, state);
}

struct JpegWriteState {
    unsigned char            *buffer = nullptr;
    unsigned long             length = 0;
    std::vector<std::uint8_t> row;
};

bool writeJpegImage(jpeg_compress_struct *info, const Pixels &image, JpegWriteState *state)
{
    jpeg_mem_dest(info, &state->buffer, &state->length);
    info->image_width      = JDIMENSION(image.width);
    info->image_height     = JDIMENSION(image.height);
    info->input_components = 3;
    info->in_color_space   = JCS_RGB;
    jpeg_set_defaults(info);
    jpeg_set_quality(info, 75, TRUE);
    jpeg_start_compress(info, TRUE);
    state->row.resize(std::size_t(image.width) * 3);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const std::uint32_t pixel = image.at(x, y);
            state->row[std::size_t(x) * 3]     = std::uint8_t(pixel >> 16);
            state->row[std::size_t(x) * 3 + 1] = std::uint8_t(pixel >> 8);
            state->row[std::size_t(x) * 3 + 2] = std::uint8_t(pixel);
        }
        JSAMPROW row = state->row.data();
        jpeg_write_scanlines(info, &row, 1);
    }
    jpeg_finish_compress(info);
    return true;
}

bool encodeGuarded(jpeg_compress_struct *info, ErrorManager *errors, const Pixels &image,
                   JpegWriteState *state)
{
    if (setjmp(errors->jump)) {
        return false;
    }
    return writeJpegImage(info, image, state);
}

}  // close unnamed namespace

bool JpegCodec::isJpeg(const std::uint8_t *data, std::size_t size)
{
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

int JpegCodec::decode(const std::uint8_t *data, std::size_t size, Pixels *image)
{
    if (!isJpeg(data, size)) {
        return -1;
    }
    jpeg_decompress_struct info{};
    ErrorManager           errors{};
    installErrors(&errors);
    info.err = &errors.manager;
    jpeg_create_decompress(&info);
    JpegReadState  state;
    const bool read = decodeGuarded(&info, &errors, data, size, &state);
    jpeg_destroy_decompress(&info);
    if (!read) {
        return state.tooLarge ? -2 : -1;
    }
    *image = std::move(state.decoded);
    return 0;
}

int JpegCodec::encode(const Pixels &image, std::vector<std::uint8_t> *out)
{
    if (image.width <= 0 || image.height <= 0) {
        return -1;
    }
    jpeg_compress_struct info{};
    ErrorManager         errors{};
    installErrors(&errors);
    info.err = &errors.manager;
    jpeg_create_compress(&info);
    JpegWriteState state;
    const bool written = encodeGuarded(&info, &errors, image, &state);
    jpeg_destroy_compress(&info);
    if (written) {
        out->insert(out->end(), state.buffer, state.buffer + state.length);
    }
    std::free(state.buffer);
    return written ? 0 : -1;
}

}  // namespace wingdiplus

// libjpeg's headers define `TRUE` and `FALSE` as macros; a source compiled
// after this one in the same unit uses the constants of those names.
#undef TRUE
#undef FALSE
