/*
 * Tests the image functions over an in-memory stream: round trips through the three encoders, the
 * encoder list, refused input, BMP layouts, failing saves and icons. Small helpers build a
 * picture, wrap it as an image and save it. Others build bare PNG and BMP headers that can claim
 * any size, so the limits are tried without large files. The table-driven tests give each case a
 * new stream and name the case when a check fails. Images made by `imageOf` or a load are on the
 * heap, and the tests release them with `GdipDisposeImage`.
 */
#include <wingdiplus_image.h>

#include <wingdiplus_bmpcodec.h>

#include <wingdi_icon.h>
#include <wingdi_object.h>

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A stream over a byte vector; writes append at the position.  It can be
// made to take fewer bytes than asked.
class VectorStream : public IStream {
  public:
    std::vector<std::uint8_t> bytes;
    // Shared by `Read` and `Write`: after a write it stands behind the new bytes, so decoding
    // saved bytes takes a new stream.
    std::size_t               position    = 0;
    bool                      shortWrites = false;

    explicit VectorStream(std::vector<std::uint8_t> data = {}) : bytes(std::move(data)) {}

    HRESULT QueryInterface(REFIID, void **out) override { *out = this; return S_OK; }
    // The count is fixed because the tests keep their streams on the stack; `Release` must not
    // delete one.
    ULONG   AddRef() override { return 1; }
    ULONG   Release() override { return 1; }
    HRESULT Read(void *pv, ULONG cb, ULONG *pcbRead) override
    {
        // The inner minimum keeps the subtraction from wrapping if the position is beyond the end.
        // With 5 bytes stored, a request for 65536 gives 5 and the next gives 0, which the loader
        // takes as the end.
        const std::size_t n = std::min<std::size_t>(cb, bytes.size() - std::min(position, bytes.size()));
        if (n > 0) {  // an empty stream's data() may be null
            std::memcpy(pv, bytes.data() + position, n);
        }
        position += n;
        *pcbRead = ULONG(n);
        return S_OK;
    }
    HRESULT Write(const void *pv, ULONG cb, ULONG *pcbWritten) override
    {
        // With `shortWrites` set, a request for 100 bytes takes 99 and still returns `S_OK`, so
        // only the count tells the caller. Testing `cb` keeps 0 from wrapping.
        const ULONG n = shortWrites && cb ? cb - 1 : cb;
        // Only ever grows the vector, so a write in the middle keeps the bytes behind it.
        bytes.resize(std::max(bytes.size(), position + n));
        std::memcpy(bytes.data() + position, pv, n);
        position += n;
        *pcbWritten = n;
        return S_OK;
    }
    // The remaining methods fail, so the code under test has to manage with `Read` and `Write`
    // alone.
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER *) override { return E_FAIL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_FAIL; }
    HRESULT CopyTo(IStream *, ULARGE_INTEGER, ULARGE_INTEGER *, ULARGE_INTEGER *) override { return E_FAIL; }
    HRESULT Commit(DWORD) override { return E_FAIL; }
    HRESULT Revert() override { return E_FAIL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_FAIL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_FAIL; }
    HRESULT Stat(STATSTG *, DWORD) override { return E_FAIL; }
    HRESULT Clone(IStream **) override { return E_FAIL; }
};

// A 20 x 12 image of four flat quarters, with a half-transparent one.
wingdiplus::Pixels quarters()
{
    wingdiplus::Pixels image;
    image.reset(20, 12);
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 20; ++x) {
            // Values are ARGB: red and blue above, green and a half-transparent grey below. As all
            // four differ, a flipped or mirrored image does not pass for the right one.
            image.at(x, y) = x < 10 ? (y < 6 ? 0xFFFF0000u : 0xFF00FF00u)
                                    : (y < 6 ? 0xFF0000FFu : 0x80404040u);
        }
    }
    return image;
}

// Allocated with `new` because `GdipDisposeImage` frees it with `delete`; the caller owns the
// result.
GpImage *imageOf(const wingdiplus::Pixels &pixels)
{
    GpImage *image = new GpImage;
    image->pixels  = pixels;
    return image;
}

// A failed save is recorded by `EXPECT_EQ` and the bytes are returned anyway, as `ASSERT_EQ`
// cannot be used in a function that returns a value. Callers therefore check the length before
// relying on it.
std::vector<std::uint8_t> save(GpImage *image, const CLSID &encoder)
{
    VectorStream stream;
    EXPECT_EQ(Ok, GdipSaveImageToStream(image, &stream, &encoder, nullptr));
    return stream.bytes;
}

TEST(ImageTest, WhatIsEncodedDecodesToTheSamePixels)
{
    const wingdiplus::Pixels original = quarters();
    GpImage                 *image    = imageOf(original);
    struct Case {
        const char *name;
        const CLSID *encoder;
        const char  *start;
        // 0 asks for exact colours and also turns off the skipping of pixels below.
        int          tolerance;   // per channel
        bool         keepsAlpha;
    };
    // The start strings contain no zero byte, so `strlen` gives their full length, 4 for the PNG
    // one.
    const Case cases[] = {
        {"bmp", &CLSID_WingdiplusBmpEncoder, "BM", 0, true},
        {"png", &CLSID_WingdiplusPngEncoder, "\x89PNG", 0, true},
        {"jpeg", &CLSID_WingdiplusJpegEncoder, "\xFF\xD8\xFF", 40, false},
    };
    for (const Case &c : cases) {
        const std::vector<std::uint8_t> file = save(image, *c.encoder);
        // Stops the test before `memcmp` could read beyond a file that is too short.
        ASSERT_GE(file.size(), std::strlen(c.start)) << c.name;
        EXPECT_EQ(0, std::memcmp(file.data(), c.start, std::strlen(c.start))) << c.name;

        VectorStream stream(file);
        GpImage     *decoded = nullptr;
        ASSERT_EQ(Ok, GdipLoadImageFromStream(&stream, &decoded)) << c.name;
        UINT width = 0, height = 0;
        EXPECT_EQ(Ok, GdipGetImageWidth(decoded, &width));
        EXPECT_EQ(Ok, GdipGetImageHeight(decoded, &height));
        EXPECT_EQ(20u, width) << c.name;
        EXPECT_EQ(12u, height) << c.name;
        // Away from the quarters' edges (where JPEG blurs), every pixel.
        for (int y = 0; y < 12; ++y) {
            for (int x = 0; x < 20; ++x) {
                const std::uint32_t want = original.at(x, y);
                const std::uint32_t got  = decoded->pixels.at(x, y);
                // For JPEG this leaves columns 0 to 7 of rows 0 to 3 and 9 to 11, 56 pixels of the
                // red and green quarters. The right half is left out altogether.
                if (c.tolerance && (std::abs(x - 10) < 3 || std::abs(y - 6) < 3 || x >= 10)) {
                    continue;
                }
                // Shifts 0, 8 and 16 pick blue, green and red; alpha is compared exactly, without
                // tolerance, after the loop.
                for (int shift = 0; shift < 24; shift += 8) {
                    EXPECT_NEAR(int((want >> shift) & 0xFF), int((got >> shift) & 0xFF), c.tolerance)
                        << c.name << " at " << x << "," << y;
                }
                // JPEG stores no alpha, so its pixels must come back opaque; BMP and PNG must
                // return the 0x80 of the last quarter.
                EXPECT_EQ(c.keepsAlpha ? want >> 24 : 0xFFu, got >> 24) << c.name << " at " << x << "," << y;
            }
        }
        GdipDisposeImage(decoded);
    }
    GdipDisposeImage(image);
}

TEST(ImageTest, TheEncoderListHasThreeRecordsWithTheirTextsInOneBlock)
{
    UINT count = 0, size = 0;
    ASSERT_EQ(Ok, GdipGetImageEncodersSize(&count, &size));
    ASSERT_EQ(3u, count);
    std::vector<std::uint8_t> block(size);
    auto *records = reinterpret_cast<ImageCodecInfo *>(block.data());
    // Both wrong calls are off by just one and must fail, which pins down that the values are
    // compared for equality.
    EXPECT_EQ(GenericError, GdipGetImageEncoders(count, size - 1, records));
    EXPECT_EQ(GenericError, GdipGetImageEncoders(count + 1, size, records));
    ASSERT_EQ(Ok, GdipGetImageEncoders(count, size, records));
    const char16_t *mimes[]    = {u"image/bmp", u"image/jpeg", u"image/png"};
    const CLSID    *classes[] = {&CLSID_WingdiplusBmpEncoder, &CLSID_WingdiplusJpegEncoder,
                                 &CLSID_WingdiplusPngEncoder};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(std::u16string(mimes[i]), records[i].MimeType);
        EXPECT_TRUE(records[i].Clsid == *classes[i]);
        // The pointer has to lie inside the caller's block, not lead to the library's own
        // constants.
        const auto *text = reinterpret_cast<const std::uint8_t *>(records[i].MimeType);
        EXPECT_TRUE(text > block.data() && text < block.data() + size) << "texts live in the block";
    }
}

// A PNG file holding only a header chunk of `width` x `height` (CRC right).
std::vector<std::uint8_t> pngHeader(std::uint32_t width, std::uint32_t height)
{
    // The 8 signature bytes, then the chunk's length of 13 and its type.
    std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13,
                                      'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {width, height}) {
        // PNG numbers have the highest byte first: 20000 is 0x4E20 and is stored as 00 00 4E 20.
        for (int shift = 24; shift >= 0; shift -= 8) {
            file.push_back(std::uint8_t(v >> shift));
        }
    }
    // 8 bits a channel, colour type 6 (RGB with alpha), then the standard compression and filter
    // methods and no interlacing.
    for (std::uint8_t b : {8, 6, 0, 0, 0}) {
        file.push_back(b);
    }
    // The CRC covers the type and the data but not the length, so it starts at 8 + 4 = 12 and
    // spans 4 + 13 = 17 bytes. It has to be right, or the file could be refused for its checksum
    // instead of its size.
    const uLong crc = crc32(0, file.data() + 12, 17);
    for (int shift = 24; shift >= 0; shift -= 8) {
        file.push_back(std::uint8_t(crc >> shift));
    }
    return file;
}

// A BMP header (and `tail` bytes after it) claiming `width` x `height`.
std::vector<std::uint8_t> bmpHeader(std::int32_t width, std::int32_t height, int bitCount,
                                    std::size_t tail)
{
    // A real 1 x 1 file supplies the header, so only the fields under test are overwritten.
    wingdiplus::Pixels one;
    one.reset(1, 1);
    std::vector<std::uint8_t> file;
    wingdiplus::BmpCodec::encode(one, &file);
    file.resize(54);
    // BMP fields are little-endian and these copies use the host's byte order, so the helper
    // expects a little-endian host. A negative height means top-down rows.
    std::memcpy(&file[18], &width, 4);
    std::memcpy(&file[22], &height, 4);
    // The low byte is enough for the bit counts used here, as the encoder's 32 leaves the high
    // byte 0.
    file[28] = std::uint8_t(bitCount);
    // The added bytes are zero.
    file.resize(54 + tail);
    return file;
}

TEST(ImageTest, BadAndOversizedInputIsRefusedWithAStatus)
{
    GpImage *image = imageOf(quarters());
    std::vector<std::uint8_t> png  = save(image, CLSID_WingdiplusPngEncoder);
    std::vector<std::uint8_t> jpeg = save(image, CLSID_WingdiplusJpegEncoder);
    GdipDisposeImage(image);
    std::vector<std::uint8_t> hugeJpeg = jpeg;
    // The bound keeps `i + 8`, the last byte changed, inside the file. Behind the marker come two
    // length bytes and the precision, so the height is at `i + 5` and the width at `i + 7`.
    for (std::size_t i = 0; i + 8 < hugeJpeg.size(); ++i) {
        if (hugeJpeg[i] == 0xFF && hugeJpeg[i + 1] == 0xC0) {   // the frame header
            hugeJpeg[i + 5] = hugeJpeg[i + 7] = 0x7F;   // 32767 x 32767
            hugeJpeg[i + 6] = hugeJpeg[i + 8] = 0xFF;
            break;
        }
    }

    struct Case {
        const char               *name;
        std::vector<std::uint8_t> bytes;
        GpStatus                  status;
    };
    // Some sizes are chosen to isolate one cause. A 4 x 4 image of 24 bits needs 4 rows of 12
    // bytes, 48 in all, and gets 40. The 16-bit image does have its one padded row of 4 bytes, so
    // what refuses it is the bit count.
    const Case cases[] = {
        {"empty", {}, UnknownImageFormat},
        {"text", {'h', 'e', 'l', 'l', 'o'}, UnknownImageFormat},
        {"truncated png", std::vector<std::uint8_t>(png.begin(), png.begin() + png.size() / 2), GenericError},
        {"truncated jpeg", std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + 40), GenericError},
        {"png of 20000 x 20000", pngHeader(20000, 20000), ValueOverflow},
        {"png of 5000 x 5000 (too many pixels)", pngHeader(5000, 5000), ValueOverflow},
        {"jpeg of 32767 x 32767", hugeJpeg, ValueOverflow},
        {"bmp of 100000 x 100000", bmpHeader(100000, 100000, 32, 0), ValueOverflow},
        {"bmp whose rows are missing", bmpHeader(4, 4, 24, 40), GenericError},
        {"bmp of width 0", bmpHeader(0, 4, 24, 100), GenericError},
        {"bmp of 16 bits", bmpHeader(1, 1, 16, 4), GenericError},
        {"bmp header cut", std::vector<std::uint8_t>{'B', 'M', 0, 0}, GenericError},
    };
    for (const Case &c : cases) {
        VectorStream stream(c.bytes);
        // Starts as a non-null value that is never followed, to show that a failed load clears the
        // pointer.
        GpImage     *decoded = reinterpret_cast<GpImage *>(1);
        EXPECT_EQ(c.status, GdipLoadImageFromStream(&stream, &decoded)) << c.name;
        EXPECT_EQ(nullptr, decoded) << c.name;
        UINT width = 7;
        EXPECT_EQ(InvalidParameter, GdipGetImageWidth(decoded, &width)) << c.name;
    }
    // `image` still holds the address freed above; the call overwrites it without reading it.
    EXPECT_EQ(InvalidParameter, GdipLoadImageFromStream(nullptr, &image));
    EXPECT_EQ(InvalidParameter, GdipDisposeImage(nullptr));
}

TEST(ImageTest, BmpFormatsReadAsTheyAreLaidOut)
{
    // 2 x 2, 8 bits, top-down, palette of red and blue: rows "0 1", "1 0".
    std::vector<std::uint8_t> paletted = bmpHeader(2, -2, 8, 0);
    // The number of colours in the table, stored at byte 46.
    const std::uint32_t       used     = 2;
    std::memcpy(&paletted[46], &used, 4);
    // The pixels begin after the 54 header bytes and two table entries of 4 bytes, at byte 62.
    const std::uint32_t offset = 54 + 8;
    std::memcpy(&paletted[10], &offset, 4);
    // The entries are blue, green, red and an unused byte, so 0 0 255 0 is red. Each row is two
    // indexes and two bytes of padding.
    for (std::uint8_t b : {0, 0, 255, 0, 255, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0}) {
        paletted.push_back(b);
    }
    // 2 x 1, 32 bits with every fourth byte 0: opaque.
    std::vector<std::uint8_t> screen = bmpHeader(2, 1, 32, 0);
    // Stored as blue, green, red: 1 2 3 0 must become 0xFF030201.
    for (std::uint8_t b : {1, 2, 3, 0, 4, 5, 6, 0}) {
        screen.push_back(b);
    }
    // 1 x 2, 24 bits, bottom-up: the first row stored is the bottom one.
    std::vector<std::uint8_t> rgb = bmpHeader(1, 2, 24, 0);
    // Each row is one pixel of 3 bytes and one of padding. The second stored row, 40 50 60, is the
    // top one and comes first in the result as 0xFF3C3228.
    for (std::uint8_t b : {10, 20, 30, 0, 40, 50, 60, 0}) {
        rgb.push_back(b);
    }
    struct Case {
        const char                *name;
        std::vector<std::uint8_t>  bytes;
        std::vector<std::uint32_t> pixels;
    };
    const Case cases[] = {
        {"8-bit top-down", paletted, {0xFFFF0000u, 0xFF0000FFu, 0xFF0000FFu, 0xFFFF0000u}},
        {"32-bit without alpha", screen, {0xFF030201u, 0xFF060504u}},
        {"24-bit bottom-up", rgb, {0xFF3C3228u, 0xFF1E140Au}},
    };
    for (const Case &c : cases) {
        VectorStream stream(c.bytes);
        GpBitmap    *bitmap = nullptr;
        ASSERT_EQ(Ok, GdipCreateBitmapFromStream(&stream, &bitmap)) << c.name;
        // Comparing the whole vectors checks the number of pixels along with their order.
        EXPECT_EQ(c.pixels, bitmap->pixels.argb) << c.name;
        GdipDisposeImage(bitmap);
    }
}

TEST(ImageTest, SavingReportsStreamsAndEncodersThatFail)
{
    GpImage     *image = imageOf(quarters());
    VectorStream stream;
    stream.shortWrites = true;
    EXPECT_EQ(Win32Error, GdipSaveImageToStream(image, &stream, &CLSID_WingdiplusPngEncoder, nullptr));
    stream.shortWrites = false;
    const CLSID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    // The stream takes everything again, so this status can only come from the class id.
    EXPECT_EQ(InvalidParameter, GdipSaveImageToStream(image, &stream, &unknown, nullptr));
    // Zeroed, with a `Count` of 0: the pointer alone is enough to be refused.
    EncoderParameters parameters{};
    EXPECT_EQ(NotImplemented,
              GdipSaveImageToStream(image, &stream, &CLSID_WingdiplusBmpEncoder, &parameters));
    // Has no pixels, which the PNG and JPEG encoders report as a failure. BMP is not tried, as its
    // encoder returns no result.
    GpImage empty;
    EXPECT_EQ(GenericError, GdipSaveImageToStream(&empty, &stream, &CLSID_WingdiplusPngEncoder, nullptr));
    EXPECT_EQ(GenericError, GdipSaveImageToStream(&empty, &stream, &CLSID_WingdiplusJpegEncoder, nullptr));
    GdipDisposeImage(image);
}

TEST(ImageTest, AnIconFromABitmapHasItsPixels)
{
    // Taken before any drawing object is made, so the comparison at the end also catches a
    // temporary bitmap left behind by the conversion.
    const int objects = wingdi::ObjectTestHook::liveCount();
    GpBitmap  bitmap;
    bitmap.pixels = quarters();
    HICON icon    = nullptr;
    ASSERT_EQ(Ok, GdipCreateHICONFromBitmap(&bitmap, &icon));
    ICONINFO parts{};
    // `GetIconInfo` hands out new bitmaps that the caller has to delete, apart from the icon
    // itself.
    ASSERT_TRUE(GetIconInfo(icon, &parts));
    const wingdi::Surface &colour = *wingdi::objectOf(parts.hbmColor)->surface;
    EXPECT_EQ(20, colour.width());
    EXPECT_EQ(12, colour.height());
    // `RGB` values carry no alpha. Three corners of different colours are enough to reveal a
    // flipped icon or swapped red and blue.
    EXPECT_EQ(RGB(255, 0, 0), colour.pixel(0, 0));
    EXPECT_EQ(RGB(0, 0, 255), colour.pixel(19, 0));
    EXPECT_EQ(RGB(0, 255, 0), colour.pixel(0, 11));
    DeleteObject(parts.hbmColor);
    DeleteObject(parts.hbmMask);
    DestroyIcon(icon);
    EXPECT_EQ(objects, wingdi::ObjectTestHook::liveCount()) << "the icon's bitmaps went";

    // A bitmap without pixels has no positive width and is refused like a null one.
    GpBitmap empty;
    EXPECT_EQ(InvalidParameter, GdipCreateHICONFromBitmap(&empty, &icon));
    EXPECT_EQ(InvalidParameter, GdipCreateHICONFromBitmap(nullptr, &icon));
}

}  // close unnamed namespace
