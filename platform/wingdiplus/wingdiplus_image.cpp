/*
 * Moves images between streams, memory and icons. A load gathers the rest of the stream into one
 * buffer, picks a codec from its first bytes and moves the decoded pixels into a new object that
 * belongs to the caller until `GdipDisposeImage`. A save encodes into memory and then makes a
 * single write. The encoder list takes two calls that share one size computation: the first tells
 * the caller how large a block to allocate, the second fills it.
 */
#include <wingdiplus_image.h>

#include <wingdiplus_bmpcodec.h>
#include <wingdiplus_jpegcodec.h>
#include <wingdiplus_pngcodec.h>

#include <wingdi_icon.h>
#include <wingdi_object.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace wingdiplus {
namespace {

// Holds pointers only; the strings and class ids they lead to are constants with static storage.
struct Encoder {
    const CLSID    *clsid;
    const char16_t *name;
    const char16_t *description;
    const char16_t *extensions;
    const char16_t *mimeType;
};

// The order here is the order of the records a caller receives.
const Encoder k_ENCODERS[] = {
    {&CLSID_WingdiplusBmpEncoder, u"Built-in BMP Codec", u"BMP", u"*.BMP;*.DIB;*.RLE", u"image/bmp"},
    {&CLSID_WingdiplusJpegEncoder, u"Built-in JPEG Codec", u"JPEG", u"*.JPG;*.JPEG;*.JPE;*.JFIF",
     u"image/jpeg"},
    {&CLSID_WingdiplusPngEncoder, u"Built-in PNG Codec", u"PNG", u"*.PNG", u"image/png"},
};
// Follows the table, so a row added above changes the count, the block size and the fill loop
// together.
constexpr UINT k_ENCODER_COUNT = sizeof k_ENCODERS / sizeof k_ENCODERS[0];

// The texts of one record in the order they are stored after the records.
std::vector<std::u16string> textsOf(const Encoder &encoder)
{
    // The order must match `placed[0]` to `placed[4]` in `GdipGetImageEncoders`, where the second
    // text becomes `DllName`.
    return {encoder.name, u"", encoder.description, encoder.extensions, encoder.mimeType};
}

// Must count exactly what `GdipGetImageEncoders` writes, since that function compares sizes once
// and then copies without further bounds checks.
UINT encodersSize()
{
    std::size_t bytes = sizeof(ImageCodecInfo) * k_ENCODER_COUNT;
    for (const Encoder &encoder : k_ENCODERS) {
        for (const std::u16string &text : textsOf(encoder)) {
            // The terminator counts too: the five characters of "*.PNG" take 6 `WCHAR`s.
            bytes += (text.size() + 1) * sizeof(WCHAR);
        }
    }
    return UINT(bytes);
}

// Reads `stream` from its position to its end.
GpStatus readAll(IStream *stream, std::vector<std::uint8_t> *bytes)
{
    std::uint8_t chunk[65536];
    for (;;) {
        ULONG         read   = 0;
        const HRESULT result = stream->Read(chunk, sizeof chunk, &read);
        if (FAILED(result)) {
            return Win32Error;
        }
        // Only a successful read of 0 bytes ends the loop; a read shorter than the chunk just
        // leads to another one.
        if (read == 0) {
            return Ok;
        }
        // The first test keeps a stream that reports more than it was asked for from making the
        // insert run past `chunk`. The second comes before the insert, so `bytes` never grows
        // above the cap; exactly the cap is still accepted.
        if (read > sizeof chunk || bytes->size() + read > k_MAX_STREAM_BYTES) {
            return ValueOverflow;
        }
        bytes->insert(bytes->end(), chunk, chunk + read);
    }
}

// Serves `GpImage` and `GpBitmap` alike. `*image` is cleared before the stream is looked at, so
// every failure after the first check leaves it null.
template <class IMAGE>
GpStatus load(IStream *stream, IMAGE **image)
{
    if (!image) {
        return InvalidParameter;
    }
    *image = nullptr;
    if (!stream) {
        return InvalidParameter;
    }
    std::vector<std::uint8_t> bytes;
    Pixels                    pixels;
    GpStatus                  status = readAll(stream, &bytes);
    if (status == Ok) {
        status = decodeImage(bytes.data(), bytes.size(), &pixels);
    }
    if (status != Ok) {
        return status;
    }
    // Made only once decoding has succeeded, so no earlier return has an object to free.
    IMAGE *made = new (std::nothrow) IMAGE;
    if (!made) {
        return OutOfMemory;
    }
    made->pixels = std::move(pixels);
    *image       = made;
    return Ok;
}

}  // close unnamed namespace

// The codecs are asked in turn whether they know the first bytes; input that none of them claims,
// empty input included, is `UnknownImageFormat`.
GpStatus decodeImage(const std::uint8_t *data, std::size_t size, Pixels *image)
{
    int result;
    if (BmpCodec::isBmp(data, size)) {
        result = BmpCodec::decode(data, size, image);
    }
    else if (PngCodec::isPng(data, size)) {
        result = PngCodec::decode(data, size, image);
    }
    else if (JpegCodec::isJpeg(data, size)) {
        result = JpegCodec::decode(data, size, image);
    }
    else {
        return UnknownImageFormat;
    }
    // -2 is the codecs' size limit result; any other non-zero value counts as a failed decode.
    return result == 0 ? Ok : result == -2 ? ValueOverflow : GenericError;
}

}  // namespace wingdiplus

GpStatus GdipLoadImageFromStream(IStream *stream, GpImage **image)
{
    return wingdiplus::load(stream, image);
}

GpStatus GdipCreateBitmapFromStream(IStream *stream, GpBitmap **bitmap)
{
    return wingdiplus::load(stream, bitmap);
}

GpStatus GdipGetImageWidth(GpImage *image, UINT *width)
{
    if (!image || !width) {
        return InvalidParameter;
    }
    *width = UINT(image->pixels.width);
    return Ok;
}

GpStatus GdipGetImageHeight(GpImage *image, UINT *height)
{
    if (!image || !height) {
        return InvalidParameter;
    }
    *height = UINT(image->pixels.height);
    return Ok;
}

GpStatus GdipDisposeImage(GpImage *image)
{
    if (!image) {
        return InvalidParameter;
    }
    delete image;
    return Ok;
}

GpStatus GdipGetImageEncodersSize(UINT *numEncoders, UINT *size)
{
    if (!numEncoders || !size) {
        return InvalidParameter;
    }
    *numEncoders = wingdiplus::k_ENCODER_COUNT;
    *size        = wingdiplus::encodersSize();
    return Ok;
}

// Lays out all records first and then the texts, record by record. The text pointers lead into the
// caller's own block, so they last only as long as it does, and a copy of the block would still
// point into the first one.
GpStatus GdipGetImageEncoders(UINT numEncoders, UINT size, ImageCodecInfo *encoders)
{
    if (!encoders) {
        return InvalidParameter;
    }
    // The size must be equal, not merely large enough; this check is what bounds the copies below.
    if (numEncoders != wingdiplus::k_ENCODER_COUNT || size != wingdiplus::encodersSize()) {
        return GenericError;
    }
    WCHAR *texts = reinterpret_cast<WCHAR *>(encoders + numEncoders);
    for (UINT i = 0; i < numEncoders; ++i) {
        const wingdiplus::Encoder &encoder = wingdiplus::k_ENCODERS[i];
        const WCHAR               *placed[5];
        const std::vector<std::u16string> list = wingdiplus::textsOf(encoder);
        for (std::size_t t = 0; t < list.size(); ++t) {
            // The extra character is the terminator, which `c_str()` guarantees.
            std::memcpy(texts, list[t].c_str(), (list[t].size() + 1) * sizeof(WCHAR));
            placed[t] = texts;
            texts += list[t].size() + 1;
        }
        ImageCodecInfo &record  = encoders[i];
        // Zeroes the signature fields, which nothing below sets.
        record                  = ImageCodecInfo{};
        record.Clsid            = *encoder.clsid;
        record.FormatID         = *encoder.clsid;
        record.CodecName        = placed[0];
        record.DllName          = placed[1];
        record.FormatDescription = placed[2];
        record.FilenameExtension = placed[3];
        record.MimeType         = placed[4];
        record.Flags            = 0x00010007;  // encoder, decoder, supports bitmaps, built in
        record.Version          = 1;
    }
    return Ok;
}

GpStatus GdipSaveImageToStream(GpImage *image, IStream *stream, const CLSID *clsidEncoder,
                               const EncoderParameters *encoderParams)
{
    if (!image || !stream || !clsidEncoder) {
        return InvalidParameter;
    }
    // Any non-null pointer is refused, even with a `Count` of 0.
    if (encoderParams) {
        return NotImplemented;
    }
    std::vector<std::uint8_t> bytes;
    int                       result;
    if (*clsidEncoder == CLSID_WingdiplusBmpEncoder) {
        wingdiplus::BmpCodec::encode(image->pixels, &bytes);
        result = 0;
    }
    else if (*clsidEncoder == CLSID_WingdiplusJpegEncoder) {
        result = wingdiplus::JpegCodec::encode(image->pixels, &bytes);
    }
    else if (*clsidEncoder == CLSID_WingdiplusPngEncoder) {
        result = wingdiplus::PngCodec::encode(image->pixels, &bytes);
    }
    else {
        return InvalidParameter;
    }
    if (result != 0) {
        return GenericError;
    }
    ULONG written = 0;
    // A write can succeed and still take fewer bytes, so the count is compared as well. An encoder
    // failure has returned by now, leaving the stream untouched.
    if (FAILED(stream->Write(bytes.data(), ULONG(bytes.size()), &written))
        || written != bytes.size()) {
        return Win32Error;
    }
    return Ok;
}

GpStatus GdipCreateHICONFromBitmap(GpBitmap *bitmap, HICON *hbmReturn)
{
    // A bitmap without pixels stops here, before `*hbmReturn` is touched.
    if (!bitmap || !hbmReturn || bitmap->pixels.width <= 0) {
        return InvalidParameter;
    }
    *hbmReturn                        = nullptr;
    const wingdiplus::Pixels &pixels = bitmap->pixels;
    BITMAPINFO                colourInfo{};
    // The negative height makes the section top-down like `argb`, so one copy fills it: 20 x 12
    // pixels are 12 rows of 80 bytes, 960 in all.
    colourInfo.bmiHeader = BITMAPINFOHEADER{40, pixels.width, -pixels.height, 1, 32, BI_RGB,
                                            0,  0,            0,              0, 0};
    void   *colourBits = nullptr;
    HBITMAP colour = CreateDIBSection(nullptr, &colourInfo, DIB_RGB_COLORS, &colourBits, nullptr, 0);
    // `BITMAPINFO` has room for one colour, but a 1-bit bitmap needs two, so this struct puts both
    // right after the header.
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD          colours[2];
    } maskInfo{{40, pixels.width, -pixels.height, 1, 1, BI_RGB, 0, 0, 0, 0, 0},
               {{0, 0, 0, 0}, {255, 255, 255, 0}}};
    void   *maskBits = nullptr;
    HBITMAP mask     = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO *>(&maskInfo),
                                        DIB_RGB_COLORS, &maskBits, nullptr, 0);
    // If either section failed, the icon stays null and the result is `Win32Error`; the one that
    // was made is still deleted below.
    if (colour && mask) {
        // 32-bit rows are exactly the ARGB values in memory order (B, G, R, A).
        std::memcpy(colourBits, pixels.argb.data(), pixels.argb.size() * sizeof(std::uint32_t));
        ICONINFO parts{TRUE, 0, 0, mask, colour};
        *hbmReturn = CreateIconIndirect(&parts);
    }
    // `CreateIconIndirect` copies both bitmaps, so these are deleted whether or not an icon was
    // made, but not before that call.
    if (colour) {
        DeleteObject(colour);
    }
    if (mask) {
        DeleteObject(mask);
    }
    return *hbmReturn ? Ok : Win32Error;
}
