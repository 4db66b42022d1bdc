#ifndef INCLUDED_VUSA_GDI
#define INCLUDED_VUSA_GDI

// `vusa::Gdi`, the script adapter of the Windows GDI: one object per
// desktop module, published as "wingdi", of the script class "Gdi" with
// 342 integer constants (vusa_gdiconstants.h) and its methods.  It also
// names the types it hands to scripts and takes from them:
// - `Gdi::Object` and its derived classes `DC`, `Bitmap`, `Region`,
//   `Brush`, `Cursor`, `Metafile` and `Icon`: script objects of the class
//   "GdiObject" that own one handle each (vusa_gdiobject.h);
// - `Gdi::PaintStruct`: the "GdiPaintStruct" of a paint cycle
//   (vusa_gdipaintstruct.h);
// - `Gdi::BitmapInfo`: a BITMAPINFO in one buffer, with its script
//   conversions (vusa_gdibitmapinfo.h).
//
// Methods.  Each is bound by name to a member below through the binding
// layer's invoker (`bindAdapterMethod`): `this` must be the `Gdi` object
// (UNEXPECTED_TYPE, 5, "... 'bad 'this' argument' from thisArgument"
// otherwise; DISPOSED_OBJECT, 2, once disposed), the arguments convert in
// order (a missing one as undefined; their number is not checked; the
// converters are the binding layer's and vusa_gdiarguments.h's), and an
// error a member leaves in its result slot (UNSPECIFIED_ERROR, 1, with the
// member's text) becomes the script's error, whatever the member
// returned.  `bitmapFileHeaderSize` (14) and `bitmapInfoHeaderSize` (40)
// take no `this`.  A member reads a handle object's handle at call time: a
// disposed object passes a null handle on, and the system's answer
// decides.
//
// Allocators: each kind of object the members make comes from its own
// member allocator, the one tagged with the member's name when tagged
// allocation is on at verbosity 1 and the object's allocator is a tagged
// store, else the object's own.  None is owned; disposing the `Gdi`
// object leaves the handle objects it made alone.
//
// Blobs (the bits of `getDeviceIndependentBits`) come from the object
// factory's "Blob" creator, or when it has none from the blob buffer
// factory given; with neither the call fails.
//
// Thread safety: the script thread only.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> wingdi = zuki::FactoryUtil::create(
//       engine, kyrma::ManagedPtrUtil::make<vusa::Gdi>(a, engine, factory, buffers, a));
//   // script: const dc = wingdi.createCompatibleDC(); wingdi.fillRect(dc, rect, brush);

#include <zuki_adaptedobject.h>

#include <wingdi_dc.h>
#include <wingdi_object.h>
#include <wingdi_surface.h>

#include <winuser_types.h>

#include <kyrma_managedptr.h>

#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>

namespace gaxa {
class Blob;
}
namespace kemd {
class ManagedDatum;
}
namespace kuwb {
class BlobBufferFactory;
}
namespace zuki {
class ObjectFactory;
}
namespace zukt {
class Blueprint;
}

namespace vusa {

class Gdi : public zuki::AdaptedObject<Gdi, Gdi, zukp::GarbageCollectable> {
  public:
    class Object;
    class DC;
    class Bitmap;
    class Region;
    class Brush;
    class Cursor;
    class Metafile;
    class Icon;
    class PaintStruct;
    class BitmapInfo;

    typedef kyrma::ManagedPtr<zukp::ScriptObject> ScriptObjectPtr;

    // The adapter of `engine`, making blobs through `objectFactory` (or
    // `blobBufferFactory`; either may be null); memory from
    // `basicAllocator` (null: the default).  The member allocators are
    // chosen here (see above).
    Gdi(zukp::Engine            *engine,
        const zuki::ObjectFactory *objectFactory,
        kuwb::BlobBufferFactory *blobBufferFactory,
        kyrma::Allocator        *basicAllocator = nullptr);

    // The script class "Gdi": the constants, then the methods.
    static void blueprint(zukt::Blueprint *blueprint);

    // ---- The allocators of what the members make

    kyrma::Allocator *metaFileAllocator() const { return d_metaFileAllocator_p; }
    kyrma::Allocator *bitmapAllocator() const { return d_bitmapAllocator_p; }
    kyrma::Allocator *dcAllocator() const { return d_dcAllocator_p; }
    kyrma::Allocator *objectAllocator() const { return d_objectAllocator_p; }
    kyrma::Allocator *blobAllocator() const { return d_blobAllocator_p; }
    kyrma::Allocator *iconAllocator() const { return d_iconAllocator_p; }
    kyrma::Allocator *paintStructAllocator() const { return d_paintStructAllocator_p; }
    kyrma::Allocator *brushAllocator() const { return d_brushAllocator_p; }
    kyrma::Allocator *regionAllocator() const { return d_regionAllocator_p; }

    // ---- Free functions: the byte sizes of BITMAPFILEHEADER and
    // BITMAPINFOHEADER

    static int bitmapFileHeaderSize() { return 14; }
    static int bitmapInfoHeaderSize() { return 40; }

    // ---- Device contexts and painting.  Members that make a handle
    // object return its script object, or null with the error in `*result`:
    // "Failed to get DC" or "Failed to create DC".

    // `GetDC` of `window` (null: the screen), released with `ReleaseDC`
    // and that window.
    ScriptObjectPtr getDC(kemd::ManagedDatum *result, HWND window);

    // `CreateDCW` with both strings as given (an empty one stays empty),
    // no port and no device mode, or `mode`; released with `DeleteDC`.
    ScriptObjectPtr createDC(kemd::ManagedDatum        *result,
                             const std::pmr::u16string &driver,
                             const std::pmr::u16string &device);
    ScriptObjectPtr createDCwithMode(kemd::ManagedDatum        *result,
                                     const std::pmr::u16string &driver,
                                     const std::pmr::u16string &device,
                                     const DEVMODEW            &mode);

    // A memory DC compatible with `value` when it is a DC object, else
    // with no DC (any other value, a missing one included).
    ScriptObjectPtr createCompatibleDC(kemd::ManagedDatum *result, const kemd::Datum &value);

    // `BeginPaint` of `window` into a zeroed structure (its result is not
    // judged): a new "GdiPaintStruct" whose `dc` releases nothing.
    ScriptObjectPtr beginPaint(kemd::ManagedDatum *result, HWND window);

    // Whether `EndPaint` with `window` and `paint`'s structure succeeded.
    bool endPaint(kemd::ManagedDatum *result, HWND window, PaintStruct *paint);

    // `SelectObject`: a new plain object holding the previous selection
    // (null included), which releases nothing.
    ScriptObjectPtr selectObject(DC *dc, Object *object);

    // A bitmap as {type, width, height, bitsPerScanline (bytes of a scan
    // line), bitsPerPixel}; any other object: "unsupported object type".
    const kemd::Datum &getObject(kemd::ManagedDatum *result, Object *object);

    // What `GetDeviceCaps` and `FillRect` answer.
    int getDeviceCapabilities(DC *dc, int index);
    int fillRect(DC *dc, const RECT &rect, Brush *brush);

    // The previous origin, or the origin, as {x, y}; "'SetBrushOrgEx'
    // returned 0", "'GetBrushOrgEx' returned 0".
    const kemd::Datum &setBrushOrigin(kemd::ManagedDatum *result, DC *dc, int x, int y);
    const kemd::Datum &getBrushOrigin(kemd::ManagedDatum *result, DC *dc);

    // Null, or "'SetGraphicsMode' returned 0".
    const kemd::Datum &setGraphicsMode(kemd::ManagedDatum *result, DC *dc, int mode);

    // The previous mode, the mode; "'SetStretchBltMode' returned 0",
    // "'GetStretchBltMode' returned 0".
    const kemd::Datum &setStretchBltMode(kemd::ManagedDatum *result, DC *dc, int mode);
    const kemd::Datum &getStretchBltMode(kemd::ManagedDatum *result, DC *dc);

    // Null, or "'SetWorldTransform' returned 0", "'SetColorAdjustment'
    // returned 0".
    const kemd::Datum &setWorldTransform(kemd::ManagedDatum *result,
                                         DC                 *dc,
                                         const XFORM        &transform);
    const kemd::Datum &setColorAdjustment(kemd::ManagedDatum    *result,
                                          DC                    *dc,
                                          const COLORADJUSTMENT &adjustment);

    // The colour adjustment, or "'GetColorAdjustment' returned 0".
    const kemd::Datum &getColorAdjustment(kemd::ManagedDatum *result, DC *dc);

    // ---- Bitmaps, transfers and metafiles

    // A bitmap compatible with `dc`; "Failed to create bitmap".
    ScriptObjectPtr createCompatibleBitmap(kemd::ManagedDatum *result,
                                           DC                 *dc,
                                           int                 width,
                                           int                 height);

    // A DIB section of `header`'s format, its colour table or masks
    // zero-filled; "Failed to create DIB Section" (also for a colour count
    // above 2^24).
    ScriptObjectPtr createIndependentBitmap(kemd::ManagedDatum     *result,
                                            const BITMAPINFOHEADER &header);

    // {"bits": a Blob of the pixels, "info": the bitmap information that
    // describes them}.  Without `info`, Windows' own header of the bitmap
    // is used and all its lines are read ("Failed to get info" when it
    // gives none); with `info`, `lines` lines.  The buffer holds the whole
    // image the header describes (at least its image size); "Failed to get
    // bits" when it cannot be made or Windows copies another number of
    // lines.
    const kemd::Datum &getDeviceIndependentBits(kemd::ManagedDatum        *result,
                                                DC                        *dc,
                                                Bitmap                    *bitmap,
                                                int                        start,
                                                int                        lines,
                                                std::optional<BitmapInfo>  info,
                                                int                        usage);

    // The bitmap's header as Windows reports it; "Failed to get info".
    const kemd::Datum &getDeviceIndependentBitsInfoHeader(kemd::ManagedDatum *result,
                                                          DC                 *dc,
                                                          Bitmap             *bitmap,
                                                          int                 start,
                                                          int                 lines,
                                                          int                 usage);

    // Null, or "'BitBlt' returned 0", "'StretchBlt' returned 0".
    const kemd::Datum &bitBlockTransfer(kemd::ManagedDatum *result,
                                        DC                 *destination,
                                        int                 x,
                                        int                 y,
                                        int                 width,
                                        int                 height,
                                        DC                 *source,
                                        int                 sourceX,
                                        int                 sourceY,
                                        int                 rasterOperation);
    const kemd::Datum &stretchBlockTransfer(kemd::ManagedDatum *result,
                                            DC                 *destination,
                                            int                 x,
                                            int                 y,
                                            int                 width,
                                            int                 height,
                                            DC                 *source,
                                            int                 sourceX,
                                            int                 sourceY,
                                            int                 sourceWidth,
                                            int                 sourceHeight,
                                            int                 rasterOperation);

    // A metafile recording in memory with `frame` (hundredths of a
    // millimetre); "Failed to create metafile".
    ScriptObjectPtr createMemoryMetafile(kemd::ManagedDatum *result,
                                         DC                 *reference,
                                         const RECT         &frame);

    // Ends the recording `dc` (which holds no handle from then on,
    // whatever happens): the metafile, or "Failed to create metafile" (a
    // handle that was no recording is then released by its own release
    // function).
    ScriptObjectPtr closeMetafile(kemd::ManagedDatum *result, DC *dc);

    // A metafile of the blob's data bytes; "Failed to create metafile".
    ScriptObjectPtr createMetafileFromBlob(kemd::ManagedDatum *result, gaxa::Blob *blob);

    // Null, or "'PlayEnhMetaFile' returned 0".
    const kemd::Datum &playMetafile(kemd::ManagedDatum *result,
                                    DC                 *dc,
                                    Metafile           *metafile,
                                    const RECT         &rect);

    // ---- Regions, brushes, icons and images

    // A rectangular region, or one with corners rounded by a `width` x
    // `height` ellipse; "Failed to create region".
    ScriptObjectPtr createRectRegion(kemd::ManagedDatum *result,
                                     int                 left,
                                     int                 top,
                                     int                 right,
                                     int                 bottom);
    ScriptObjectPtr createRoundRectRegion(kemd::ManagedDatum *result,
                                          int                 x1,
                                          int                 y1,
                                          int                 x2,
                                          int                 y2,
                                          int                 width,
                                          int                 height);

    // What `CombineRgn` and `OffsetRgn` answer (0 for a failure, which is
    // no script error).
    int combineRegion(Region *destination, Region *source1, Region *source2, int mode);
    int offsetRegion(Region *region, int x, int y);

    // What `SetWindowRgn` answers for `window` and the region object
    // `region` (null or undefined: none); any other value fails with
    // "Expected region, null, or undefined as 'region'" and calls nothing.
    // On success the system owns the region: the object gives it up (its
    // `handle` then reads 0), so that it is released once.
    int setWindowRegion(kemd::ManagedDatum *result,
                        HWND                window,
                        const kemd::Datum  &region,
                        bool                redraw);

    // A solid brush of the colour's COLORREF; "Failed to create brush".
    ScriptObjectPtr createSolidBrush(kemd::ManagedDatum *result, const RGBQUAD &colour);

    // The icon file at `path` at its own size, transparent; "Failed to
    // load icon".
    ScriptObjectPtr loadIcon(kemd::ManagedDatum *result, const std::pmr::u16string &path);

    // `LoadImageW` with `instance`'s handle (any handle object; 0 once
    // disposed): a Bitmap (type 0), Icon (1) or Cursor (2), released by
    // nothing when `flags` hold LR_SHARED; "Failed to load image", or
    // "Invalid image type" for an image of another type (then dropped).
    ScriptObjectPtr loadImage(kemd::ManagedDatum        *result,
                              Object                    *instance,
                              const std::pmr::u16string &name,
                              unsigned int               type,
                              int                        width,
                              int                        height,
                              unsigned int               flags);

    // {isIcon, hotspotX, hotspotY, mask, color}: the two bitmaps as new
    // Bitmap objects (the colour one holding nothing for a monochrome
    // icon); "Could not get iconinfo".
    const kemd::Datum &getIconInfo(kemd::ManagedDatum *result, Icon *icon);

    // Writes the icon as a one-image 32-bit icon file at `path`: null, or
    // "Could not save icon, rc: 1".
    const kemd::Datum &saveIcon(kemd::ManagedDatum        *result,
                                Icon                      *icon,
                                const std::pmr::u16string &path);

    // The pixel-buffer size for `header`: the whole image it describes
    // (rows of planes x bit count x width bits rounded up to 32-bit words,
    // times the height's absolute value), or the header's image size when
    // that is larger; UINT64_MAX for a size beyond 64 bits.
    static std::uint64_t pixelBufferSize(const BITMAPINFOHEADER &header);

  private:
    // A new "Blob" script object, or null.
    ScriptObjectPtr newBlob();

    const zuki::ObjectFactory *d_objectFactory_p;
    kuwb::BlobBufferFactory   *d_blobBufferFactory_p;
    kyrma::Allocator          *d_metaFileAllocator_p;
    kyrma::Allocator          *d_bitmapAllocator_p;
    kyrma::Allocator          *d_dcAllocator_p;
    kyrma::Allocator          *d_objectAllocator_p;
    kyrma::Allocator          *d_blobAllocator_p;
    kyrma::Allocator          *d_iconAllocator_p;
    kyrma::Allocator          *d_paintStructAllocator_p;
    kyrma::Allocator          *d_brushAllocator_p;
    kyrma::Allocator          *d_regionAllocator_p;
};

}  // namespace vusa

#endif
