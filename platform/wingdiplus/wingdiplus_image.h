#ifndef INCLUDED_WINGDIPLUS_IMAGE
#define INCLUDED_WINGDIPLUS_IMAGE

// The GDI+ flat interface as far as callers use it: images decoded from
// streams, their size, the image encoders and saving to a stream, and
// icons made from bitmaps.
//
// Decoders: BMP (own code), PNG (libpng) and JPEG (libjpeg-turbo), chosen
// by the first bytes of the stream.  A stream is read from its current
// position to its end, at most `k_MAX_STREAM_BYTES`; an image header above
// the size limit of wingdiplus_pixels.h is refused before the pixels are
// allocated.  Failures are statuses: `InvalidParameter` for null
// arguments, `UnknownImageFormat` for bytes of no known format,
// `GenericError` for a known format that does not decode, `ValueOverflow`
// for an image or stream above the limits, `Win32Error` when the stream
// refuses bytes.
//
// Encoders: three records, in the order BMP, JPEG, PNG, with the MIME
// types "image/bmp", "image/jpeg" and "image/png" and class ids this
// platform chose (see platform/README.md).  The records' texts live in the
// same block, after the records, as `GdipGetImageEncoders` fills it.
// Encoder parameters are not supported (`NotImplemented`).
//
// There is no start-up state: the functions need no start-up call, and
// none is declared until a caller makes one.
//
// Thread safety: any thread; one image is used by one thread at a time.
//
//   GpImage *image = nullptr;
//   if (GdipLoadImageFromStream(stream, &image) == Ok) {
//       UINT width = 0;
//       GdipGetImageWidth(image, &width);
//       GdipDisposeImage(image);
//   }

#include <wingdiplus_pixels.h>

#include <wincom_stream.h>
#include <wincom_unknown.h>

#include <winuser_types.h>

#include <winbase_types.h>

#include <cstddef>

enum Status {
    Ok                 = 0,
    GenericError       = 1,
    InvalidParameter   = 2,
    OutOfMemory        = 3,
    InsufficientBuffer = 5,
    NotImplemented     = 6,
    Win32Error         = 7,
    ValueOverflow      = 11,
    UnknownImageFormat = 13
};
typedef Status GpStatus;

struct GpImage {
    wingdiplus::Pixels pixels;
};
struct GpBitmap : GpImage {};

struct ImageCodecInfo {
    CLSID        Clsid;
    GUID         FormatID;
    const WCHAR *CodecName;
    const WCHAR *DllName;
    const WCHAR *FormatDescription;
    const WCHAR *FilenameExtension;
    const WCHAR *MimeType;
    DWORD        Flags;
    DWORD        Version;
    DWORD        SigCount;
    DWORD        SigSize;
    const BYTE  *SigPattern;
    const BYTE  *SigMask;
};

struct EncoderParameter {
    GUID  Guid;
    ULONG NumberOfValues;
    ULONG Type;
    void *Value;
};

struct EncoderParameters {
    UINT             Count;
    EncoderParameter Parameter[1];
};

// {5E0C7A31-2B8D-4F16-9C4A-7D3E1B6F8A01} and so on to ...03.
inline constexpr CLSID CLSID_WingdiplusBmpEncoder = {
    0x5E0C7A31, 0x2B8D, 0x4F16, {0x9C, 0x4A, 0x7D, 0x3E, 0x1B, 0x6F, 0x8A, 0x01}};
inline constexpr CLSID CLSID_WingdiplusJpegEncoder = {
    0x5E0C7A31, 0x2B8D, 0x4F16, {0x9C, 0x4A, 0x7D, 0x3E, 0x1B, 0x6F, 0x8A, 0x02}};
inline constexpr CLSID CLSID_WingdiplusPngEncoder = {
    0x5E0C7A31, 0x2B8D, 0x4F16, {0x9C, 0x4A, 0x7D, 0x3E, 0x1B, 0x6F, 0x8A, 0x03}};

// Decodes the rest of `stream` into a new image (`GdipDisposeImage`); on
// failure `*image` is NULL and the status says why.
GpStatus GdipLoadImageFromStream(IStream *stream, GpImage **image);
GpStatus GdipCreateBitmapFromStream(IStream *stream, GpBitmap **bitmap);

// The image's size in pixels.
GpStatus GdipGetImageWidth(GpImage *image, UINT *width);
GpStatus GdipGetImageHeight(GpImage *image, UINT *height);

// Frees an image.
GpStatus GdipDisposeImage(GpImage *image);

// The number of encoders and the bytes their records and texts take.
GpStatus GdipGetImageEncodersSize(UINT *numEncoders, UINT *size);

// Fills `encoders` (`size` bytes) with the records; `GenericError` when
// `numEncoders` or `size` is not what `GdipGetImageEncodersSize` gave.
GpStatus GdipGetImageEncoders(UINT numEncoders, UINT size, ImageCodecInfo *encoders);

// Writes `image` in the format of the encoder `clsidEncoder` to `stream` at
// its position.  `InvalidParameter` for null arguments or an unknown
// encoder; `GenericError` when the encoder fails; `Win32Error` when the
// stream takes fewer bytes than written.
GpStatus GdipSaveImageToStream(GpImage                 *image,
                               IStream                 *stream,
                               const CLSID             *clsidEncoder,
                               const EncoderParameters *encoderParams);

// A new icon (`DestroyIcon`) of the bitmap's size and pixels, alpha kept.
// `Win32Error` when the drawing layer refuses it.
GpStatus GdipCreateHICONFromBitmap(GpBitmap *bitmap, HICON *hbmReturn);

namespace wingdiplus {

// The cap on the bytes a decoder reads from a stream.
inline constexpr std::size_t k_MAX_STREAM_BYTES = 256 * 1024 * 1024;

// Decodes `size` bytes (the decoders above); `Ok` and the pixels, or the
// failure status.
GpStatus decodeImage(const std::uint8_t *data, std::size_t size, Pixels *image);

}  // namespace wingdiplus

#endif
