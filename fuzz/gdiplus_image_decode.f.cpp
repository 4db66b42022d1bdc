// Image bytes from scripts through each decoder of the image stand-in, and
// through the image utilities' icon and conversion paths.  The same bytes
// go to the BMP, PNG and JPEG decoders directly (whatever their first
// bytes say); each either refuses them or gives an image within the size
// limit with one pixel per position.  An icon is made exactly when the
// decoder of the file's signature succeeds, and a conversion to PNG
// succeeds exactly then too and reads back at that size.
//
// Input: the file, spread over blob buffers of 256 bytes.

#include <vusm_gdiplusutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_outblobstreambuf.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <wingdi_icon.h>
#include <wingdiplus_bmpcodec.h>
#include <wingdiplus_jpegcodec.h>
#include <wingdiplus_pngcodec.h>

#include <fuzz_input.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_gdiplus_image_decode {

namespace {

// Decodes with `CODEC`; a success must give a consistent image.
template <class CODEC>
bool checkDecoder(const std::uint8_t *data, std::size_t size, wingdiplus::Pixels *image)
{
    if (CODEC::decode(data, size, image) != 0) {
        return false;
    }
    FUZZ_CHECK(wingdiplus::Pixels::fits(image->width, image->height));
    FUZZ_CHECK(image->argb.size() == std::size_t(image->width) * std::size_t(image->height));
    return true;
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static kuwb::PooledBlobBufferFactory factory(256);
    wingdiplus::Pixels bmp;
    wingdiplus::Pixels png;
    wingdiplus::Pixels jpeg;
    const bool         asBmp  = checkDecoder<wingdiplus::BmpCodec>(data, size, &bmp);
    const bool         asPng  = checkDecoder<wingdiplus::PngCodec>(data, size, &png);
    const bool         asJpeg = checkDecoder<wingdiplus::JpegCodec>(data, size, &jpeg);

    // The utilities pick the decoder by the file's signature.
    bool                      decodes = false;
    const wingdiplus::Pixels *direct  = nullptr;
    if (wingdiplus::BmpCodec::isBmp(data, size)) {
        decodes = asBmp;
        direct  = &bmp;
    }
    else if (wingdiplus::PngCodec::isPng(data, size)) {
        decodes = asPng;
        direct  = &png;
    }
    else if (wingdiplus::JpegCodec::isJpeg(data, size)) {
        decodes = asJpeg;
        direct  = &jpeg;
    }
    kuwb::Blob         blob(&factory);
    {
        kuwb::OutBlobStreamBuf out(&blob);
        out.sputn(reinterpret_cast<const char *>(data), std::streamsize(size));
    }

    // Icons are kept small: a large image's icon costs its full size.
    if (!decodes || std::int64_t(direct->width) * direct->height <= 65536) {
        HICON     icon   = nullptr;
        const int status = vusm::GdiplusUtil::createIcon(&icon, blob);
        FUZZ_CHECK((status == 0) == decodes);
        FUZZ_CHECK((icon != nullptr) == (status == 0));
        if (icon) {
            FUZZ_CHECK(DestroyIcon(icon));
        }

        kuwb::Blob converted(&factory);
        const int  rc = vusm::GdiplusUtil::convertImage(&converted, blob, "image/png");
        FUZZ_CHECK((rc == 0) == decodes);
        if (rc == 0) {
            std::string bytes;
            kuwb::BlobUtil::copyToString(&bytes, converted);
            wingdiplus::Pixels again;
            FUZZ_CHECK(wingdiplus::PngCodec::decode(
                           reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size(),
                           &again) == 0);
            FUZZ_CHECK(again.width == direct->width && again.height == direct->height);
        }
        else {
            FUZZ_CHECK(converted.length() == 0);
        }
    }
    return 0;
}

}  // namespace fuzz_gdiplus_image_decode
