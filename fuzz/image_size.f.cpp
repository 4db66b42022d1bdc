// Image files as the image utilities read them (ImageUtil's "size",
// "convert" and "getIcon" decode a script's blob): BMP in our own code, PNG
// through libpng and JPEG through libjpeg-turbo, chosen by the first bytes.
// Every input either measures 0 by 0 or gives a size within the decoders'
// limit that agrees with a direct decoding; a small decoded image written
// as PNG and as BMP reads back to the same pixels.
//
// Input: the file, spread over blob buffers of 256 bytes.

#include <vusm_gdiplusutil.h>

#include <kuwb_blob.h>
#include <kuwb_outblobstreambuf.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <wingdiplus_bmpcodec.h>
#include <wingdiplus_image.h>
#include <wingdiplus_pngcodec.h>

#include <fuzz_input.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz_image_size {

namespace {

// Writes `image` with `encode` and checks that it reads back unchanged.
template <class CODEC>
void checkRoundTrip(const wingdiplus::Pixels &image)
{
    std::vector<std::uint8_t> file;
    if constexpr (std::is_same_v<CODEC, wingdiplus::BmpCodec>) {
        CODEC::encode(image, &file);
    }
    else {
        FUZZ_CHECK(CODEC::encode(image, &file) == 0);
    }
    wingdiplus::Pixels again;
    FUZZ_CHECK(CODEC::decode(file.data(), file.size(), &again) == 0);
    FUZZ_CHECK(again.width == image.width && again.height == image.height);
    FUZZ_CHECK(again.argb == image.argb);
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static kuwb::PooledBlobBufferFactory factory(256);
    {
        kuwb::Blob blob(&factory);
        {
            kuwb::OutBlobStreamBuf out(&blob);
            out.sputn(reinterpret_cast<const char *>(data), std::streamsize(size));
        }
        int width  = -1;
        int height = -1;
        vusm::GdiplusUtil::getImageSize(&width, &height, blob);

        wingdiplus::Pixels direct;
        const GpStatus     status = wingdiplus::decodeImage(data, size, &direct);
        if (status != Ok) {
            FUZZ_CHECK(width == 0 && height == 0);
            return 0;
        }
        FUZZ_CHECK(width == direct.width && height == direct.height);
        FUZZ_CHECK(wingdiplus::Pixels::fits(width, height));
        FUZZ_CHECK(direct.argb.size() == std::size_t(width) * std::size_t(height));
        if (std::int64_t(width) * height <= 4096) {
            checkRoundTrip<wingdiplus::PngCodec>(direct);
            checkRoundTrip<wingdiplus::BmpCodec>(direct);
        }
    }
    return 0;
}

}  // namespace fuzz_image_size
