#include <vusa_gdi.h>

#include <vusa_gdiarguments.h>
#include <vusa_gdibitmapinfo.h>
#include <vusa_gdiconstants.h>
#include <vusa_gdiobject.h>
#include <vusa_gdipaintstruct.h>
#include <vusa_gdistructutil.h>
#include <vusa_nativewindowadapter.h>

#include <vusm_win32conversion.h>
#include <vusu_gdiutil.h>

#include <gaxa_blob.h>

#include <mefma_taggedallocatorutil.h>

#include <zuki_objectfactory.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukp_engineguard.h>
#include <zukp_scriptobject.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_typenameutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobutil.h>

#include <kemb_charconvertutf16.h>
#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <wingdi_blit.h>
#include <wingdi_draw.h>
#include <wingdi_icon.h>
#include <winuser_layered.h>
#include <wingdi_metafile.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <new>
#include <utility>
#include <vector>

namespace vusa {
namespace {

kyrma::Allocator *memberAllocator(kyrma::Allocator *allocator, const char *name)
{
    return mefma::TaggedAllocatorUtil::allocatorFor(allocator, name, 1);
}

HDC dcOf(const Gdi::Object *object)
{
    return static_cast<HDC>(object->get());
}

// The member adder: one binding per native signature, shared by members
// of equal signatures.
template <class MEMBER>
void addMember(zukt::Blueprint *blueprint, const char *name, MEMBER member)
{
    blueprint->addMethod(name, Gdi::bindAdapterMethod(member));
}

// The adder of free functions: no `this` is looked at.
template <class FUNCTION>
void addFunction(zukt::Blueprint *blueprint, const char *name, FUNCTION function)
{
    blueprint->addMethod(
        name, [function](zukp::ScriptObject *, zukt::CallContext *context,
                         const zukt::CallArgs &arguments) {
            return zuku::CallUtil::invokeFunction(function, context, arguments);
        });
}

const kemd::Datum &fail(kemd::ManagedDatum *result, const char *text)
{
    zuku::CallUtil::setUnspecifiedError(result, text);
    return result->datum();
}

Gdi::ScriptObjectPtr failObject(kemd::ManagedDatum *result, const char *text)
{
    zuku::CallUtil::setUnspecifiedError(result, text);
    return Gdi::ScriptObjectPtr();
}

const kemd::Datum &null(kemd::ManagedDatum *result)
{
    result->adopt(kemd::Datum::createNull());
    return result->datum();
}

// What a GDI call answering nonzero for success makes: null, or `failure`
// when the call answered 0.
const kemd::Datum &nullUnlessZero(kemd::ManagedDatum *result, BOOL answer, const char *failure)
{
    return answer ? null(result) : fail(result, failure);
}

const kemd::Datum &point(kemd::ManagedDatum *result, const POINT &value)
{
    return vusm::Win32Conversion::writePoint(result, value)->datum();
}

// The most colour entries a bitmap's table can usefully hold: one per
// 24-bit colour.
constexpr DWORD k_MAX_COLOURS = 1u << 24;

// A 44-byte BITMAPINFO (the header and one colour entry) asking only for
// the header.
struct HeaderQuery {
    BITMAPINFOHEADER header;
    RGBQUAD          colour;

    HeaderQuery()
    {
        std::memset(this, 0, sizeof *this);
        header.biSize = sizeof header;
    }

    BITMAPINFO *info() { return reinterpret_cast<BITMAPINFO *>(this); }
};
static_assert(sizeof(HeaderQuery) == 44, "the header and one colour entry");

}  // close unnamed namespace

Gdi::Gdi(zukp::Engine              *engine,
         const zuki::ObjectFactory *objectFactory,
         kuwb::BlobBufferFactory   *blobBufferFactory,
         kyrma::Allocator          *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_objectFactory_p(objectFactory)
, d_blobBufferFactory_p(blobBufferFactory)
, d_metaFileAllocator_p(memberAllocator(allocator(), "d_metaFileAllocator_p"))
, d_bitmapAllocator_p(memberAllocator(allocator(), "d_bitmapAllocator_p"))
, d_dcAllocator_p(memberAllocator(allocator(), "d_dcAllocator_p"))
, d_objectAllocator_p(memberAllocator(allocator(), "d_objectAllocator_p"))
, d_blobAllocator_p(memberAllocator(allocator(), "d_blobAllocator_p"))
, d_iconAllocator_p(memberAllocator(allocator(), "d_iconAllocator_p"))
, d_paintStructAllocator_p(memberAllocator(allocator(), "d_paintStructAllocator_p"))
, d_brushAllocator_p(memberAllocator(allocator(), "d_brushAllocator_p"))
, d_regionAllocator_p(memberAllocator(allocator(), "d_regionAllocator_p"))
{
}

void Gdi::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("Gdi");
    for (const GdiConstants::Entry &entry : GdiConstants::table()) {
        blueprint->addConstant(entry.name, kemd::Datum::createInteger(entry.value));
    }
    addFunction(blueprint, "bitmapFileHeaderSize", &Gdi::bitmapFileHeaderSize);
    addFunction(blueprint, "bitmapInfoHeaderSize", &Gdi::bitmapInfoHeaderSize);
    // The members in the order of the class's method index; the regions,
    // brushes, icons and images take their places among them.
    addMember(blueprint, "beginPaint", &Gdi::beginPaint);
    addMember(blueprint, "closeMetafile", &Gdi::closeMetafile);
    addMember(blueprint, "createCompatibleBitmap", &Gdi::createCompatibleBitmap);
    addMember(blueprint, "createCompatibleDC", &Gdi::createCompatibleDC);
    addMember(blueprint, "createDC", &Gdi::createDC);
    addMember(blueprint, "createDCwithMode", &Gdi::createDCwithMode);
    addMember(blueprint, "createIndependentBitmap", &Gdi::createIndependentBitmap);
    addMember(blueprint, "createMemoryMetafile", &Gdi::createMemoryMetafile);
    addMember(blueprint, "createMetafileFromBlob", &Gdi::createMetafileFromBlob);
    addMember(blueprint, "endPaint", &Gdi::endPaint);
    addMember(blueprint, "fillRect", &Gdi::fillRect);
    addMember(blueprint, "getDC", &Gdi::getDC);
    addMember(blueprint, "getDeviceCapabilities", &Gdi::getDeviceCapabilities);
    addMember(blueprint, "getDeviceIndependentBits", &Gdi::getDeviceIndependentBits);
    addMember(blueprint, "getDeviceIndependentBitsInfoHeader",
              &Gdi::getDeviceIndependentBitsInfoHeader);
    addMember(blueprint, "getObject", &Gdi::getObject);
    addMember(blueprint, "selectObject", &Gdi::selectObject);
    addMember(blueprint, "setBrushOrigin", &Gdi::setBrushOrigin);
    addMember(blueprint, "setColorAdjustment", &Gdi::setColorAdjustment);
    addMember(blueprint, "setGraphicsMode", &Gdi::setGraphicsMode);
    addMember(blueprint, "setStretchBltMode", &Gdi::setStretchBltMode);
    addMember(blueprint, "setWorldTransform", &Gdi::setWorldTransform);
    addMember(blueprint, "bitBlockTransfer", &Gdi::bitBlockTransfer);
    addMember(blueprint, "getBrushOrigin", &Gdi::getBrushOrigin);
    addMember(blueprint, "getColorAdjustment", &Gdi::getColorAdjustment);
    addMember(blueprint, "getStretchBltMode", &Gdi::getStretchBltMode);
    addMember(blueprint, "playMetafile", &Gdi::playMetafile);
    addMember(blueprint, "stretchBlockTransfer", &Gdi::stretchBlockTransfer);
    addMember(blueprint, "createRectRegion", &Gdi::createRectRegion);
    addMember(blueprint, "createRoundRectRegion", &Gdi::createRoundRectRegion);
    addMember(blueprint, "combineRegion", &Gdi::combineRegion);
    addMember(blueprint, "offsetRegion", &Gdi::offsetRegion);
    addMember(blueprint, "setWindowRegion", &Gdi::setWindowRegion);
    addMember(blueprint, "createSolidBrush", &Gdi::createSolidBrush);
    addMember(blueprint, "loadIcon", &Gdi::loadIcon);
    addMember(blueprint, "loadImage", &Gdi::loadImage);
    addMember(blueprint, "getIconInfo", &Gdi::getIconInfo);
    addMember(blueprint, "saveIcon", &Gdi::saveIcon);
}

// ---- device contexts and painting

Gdi::ScriptObjectPtr Gdi::getDC(kemd::ManagedDatum *result, HWND window)
{
    Object::Handle dc(vusu::GdiUtil::getDC(window));
    if (!dc) {
        return failObject(result, "Failed to get DC");
    }
    return Object::create<DC>(engine(), d_dcAllocator_p, std::move(dc));
}

Gdi::ScriptObjectPtr Gdi::createDC(kemd::ManagedDatum        *result,
                                   const std::pmr::u16string &driver,
                                   const std::pmr::u16string &device)
{
    Object::Handle dc(vusu::GdiUtil::createDC(driver.c_str(), device.c_str(), nullptr));
    if (!dc) {
        return failObject(result, "Failed to create DC");
    }
    return Object::create<DC>(engine(), d_dcAllocator_p, std::move(dc));
}

Gdi::ScriptObjectPtr Gdi::createDCwithMode(kemd::ManagedDatum        *result,
                                           const std::pmr::u16string &driver,
                                           const std::pmr::u16string &device,
                                           const DEVMODEW            &mode)
{
    Object::Handle dc(vusu::GdiUtil::createDC(driver.c_str(), device.c_str(), &mode));
    if (!dc) {
        return failObject(result, "Failed to create DC");
    }
    return Object::create<DC>(engine(), d_dcAllocator_p, std::move(dc));
}

Gdi::ScriptObjectPtr Gdi::createCompatibleDC(kemd::ManagedDatum *result, const kemd::Datum &value)
{
    // Any value is taken: only a DC object gives its handle.
    HDC                 reference = nullptr;
    zukp::ScriptObject *object =
        zuku::DatumUtil::isScriptObject(value) ? zuku::DatumUtil::scriptObject(value) : nullptr;
    if (const DC *dc = object ? dynamic_cast<const DC *>(object->hostedObject()) : nullptr) {
        reference = dcOf(dc);
    }
    Object::Handle dc(vusu::GdiUtil::createCompatibleDC(reference));
    if (!dc) {
        return failObject(result, "Failed to create DC");
    }
    return Object::create<DC>(engine(), d_dcAllocator_p, std::move(dc));
}

Gdi::ScriptObjectPtr Gdi::beginPaint(kemd::ManagedDatum *, HWND window)
{
    // Zeroed first: when `BeginPaint` fails the structure holds nothing
    // stale.
    PAINTSTRUCT paint;
    std::memset(&paint, 0, sizeof paint);
    BeginPaint(window, &paint);
    return PaintStruct::create(engine(), d_paintStructAllocator_p, paint);
}

bool Gdi::endPaint(kemd::ManagedDatum *, HWND window, PaintStruct *paint)
{
    return EndPaint(window, paint->paint()) != FALSE;
}

Gdi::ScriptObjectPtr Gdi::selectObject(DC *dc, Object *object)
{
    return Object::create<Object>(engine(), d_objectAllocator_p,
                                  vusu::GdiUtil::selectObject(dcOf(dc), object->get()));
}

const kemd::Datum &Gdi::getObject(kemd::ManagedDatum *result, Object *object)
{
    if (vusu::GdiUtil::objectType(object->get()) != int(OBJ_BITMAP)) {
        return fail(result, "unsupported object type");
    }
    BITMAP bitmap;
    std::memset(&bitmap, 0, sizeof bitmap);
    GetObjectW(object->get(), sizeof bitmap, &bitmap);
    kemd::DatumMapBuilder builder(5, result->allocator());
    builder.pushBack("type", kemd::Datum::createInteger(bitmap.bmType));
    builder.pushBack("width", kemd::Datum::createInteger(bitmap.bmWidth));
    builder.pushBack("height", kemd::Datum::createInteger(bitmap.bmHeight));
    builder.pushBack("bitsPerScanline", kemd::Datum::createInteger(bitmap.bmWidthBytes));
    builder.pushBack("bitsPerPixel", kemd::Datum::createInteger(bitmap.bmBitsPixel));
    result->adopt(builder.commit());
    return result->datum();
}

int Gdi::getDeviceCapabilities(DC *dc, int index)
{
    return GetDeviceCaps(dcOf(dc), index);
}

int Gdi::fillRect(DC *dc, const RECT &rect, Brush *brush)
{
    return FillRect(dcOf(dc), &rect, static_cast<HBRUSH>(brush->get()));
}

const kemd::Datum &Gdi::setBrushOrigin(kemd::ManagedDatum *result, DC *dc, int x, int y)
{
    POINT previous{};
    if (!SetBrushOrgEx(dcOf(dc), x, y, &previous)) {
        return fail(result, "'SetBrushOrgEx' returned 0");
    }
    return point(result, previous);
}

const kemd::Datum &Gdi::getBrushOrigin(kemd::ManagedDatum *result, DC *dc)
{
    POINT origin{};
    if (!GetBrushOrgEx(dcOf(dc), &origin)) {
        return fail(result, "'GetBrushOrgEx' returned 0");
    }
    return point(result, origin);
}

const kemd::Datum &Gdi::setGraphicsMode(kemd::ManagedDatum *result, DC *dc, int mode)
{
    return nullUnlessZero(result,
                          SetGraphicsMode(dcOf(dc), mode),
                          "'SetGraphicsMode' returned 0");
}

const kemd::Datum &Gdi::setStretchBltMode(kemd::ManagedDatum *result, DC *dc, int mode)
{
    const int previous = SetStretchBltMode(dcOf(dc), mode);
    if (!previous) {
        return fail(result, "'SetStretchBltMode' returned 0");
    }
    result->adopt(kemd::Datum::createInteger(previous));
    return result->datum();
}

const kemd::Datum &Gdi::getStretchBltMode(kemd::ManagedDatum *result, DC *dc)
{
    const int mode = GetStretchBltMode(dcOf(dc));
    if (!mode) {
        return fail(result, "'GetStretchBltMode' returned 0");
    }
    result->adopt(kemd::Datum::createInteger(mode));
    return result->datum();
}

const kemd::Datum &Gdi::setWorldTransform(kemd::ManagedDatum *result,
                                          DC                 *dc,
                                          const XFORM        &transform)
{
    return nullUnlessZero(result,
                          SetWorldTransform(dcOf(dc), &transform),
                          "'SetWorldTransform' returned 0");
}

const kemd::Datum &Gdi::setColorAdjustment(kemd::ManagedDatum    *result,
                                           DC                    *dc,
                                           const COLORADJUSTMENT &adjustment)
{
    return nullUnlessZero(result,
                          SetColorAdjustment(dcOf(dc), &adjustment),
                          "'SetColorAdjustment' returned 0");
}

const kemd::Datum &Gdi::getColorAdjustment(kemd::ManagedDatum *result, DC *dc)
{
    COLORADJUSTMENT adjustment;
    std::memset(&adjustment, 0, sizeof adjustment);
    if (!GetColorAdjustment(dcOf(dc), &adjustment)) {
        return fail(result, "'GetColorAdjustment' returned 0");
    }
    return GdiStructUtil::writeColorAdjustment(result, adjustment)->datum();
}

// ---- bitmaps, transfers and metafiles

Gdi::ScriptObjectPtr Gdi::createCompatibleBitmap(kemd::ManagedDatum *result,
                                                 DC                 *dc,
                                                 int                 width,
                                                 int                 height)
{
    Object::Handle bitmap(vusu::GdiUtil::createCompatibleBitmap(dcOf(dc), width, height));
    if (!bitmap) {
        return failObject(result, "Failed to create bitmap");
    }
    return Object::create<Bitmap>(engine(), d_bitmapAllocator_p, std::move(bitmap));
}

Gdi::ScriptObjectPtr Gdi::createIndependentBitmap(kemd::ManagedDatum     *result,
                                                  const BITMAPINFOHEADER &header)
{
    // Room for the whole colour table or the masks the header calls for,
    // zero-filled, so that the system never reads past what it is given.
    // A table of more colours than 24 bits can tell apart is refused before
    // the script's count sizes any memory.
    if (header.biClrUsed > k_MAX_COLOURS) {
        return failObject(result, "Failed to create DIB Section");
    }
    BitmapInfo info;
    info.fill(header);
    Object::Handle bitmap(vusu::GdiUtil::createDIBSection(info.info()));
    if (!bitmap) {
        return failObject(result, "Failed to create DIB Section");
    }
    return Object::create<Bitmap>(engine(), d_dcAllocator_p, std::move(bitmap));
}

std::uint64_t Gdi::pixelBufferSize(const BITMAPINFOHEADER &header)
{
    // Wider than 64 bits on the way: 16-bit planes and bit counts times a
    // 31-bit width and height overflow even 64 bits; such a size saturates.
    typedef unsigned __int128 Wide;
    const Wide         width  = header.biWidth < 0 ? 0 : Wide(header.biWidth);
    const std::int64_t height = header.biHeight;
    const Wide         rows   = Wide(height < 0 ? -height : height);
    const Wide         bits   = Wide(header.biPlanes) * header.biBitCount * width;
    const Wide         need   = (bits + 31) / 32 * 4 * rows;
    const Wide         size   = std::max<Wide>(need, header.biSizeImage);
    return size > Wide(UINT64_MAX) ? UINT64_MAX : std::uint64_t(size);
}

Gdi::ScriptObjectPtr Gdi::newBlob()
{
    const std::string_view type = zuku::TypeNameUtil::name<gaxa::Blob>();
    ScriptObjectPtr        blob;
    if (d_objectFactory_p && d_objectFactory_p->hasFactory(type)) {
        zukt::CallContext context(d_blobAllocator_p);  // the blob's allocator
        d_objectFactory_p->create(&blob, &context, type);
    }
    else if (d_blobBufferFactory_p) {
        blob = gaxa::Blob::create(engine(), d_blobBufferFactory_p, d_blobAllocator_p);
    }
    return blob && gaxa::Blob::fromObject(blob.get()) ? std::move(blob) : ScriptObjectPtr();
}

const kemd::Datum &Gdi::getDeviceIndependentBits(kemd::ManagedDatum        *result,
                                                 DC                        *dc,
                                                 Bitmap                    *bitmap,
                                                 int                        start,
                                                 int                        lines,
                                                 std::optional<BitmapInfo>  info,
                                                 int                        usage)
{
    const HDC     hdc    = dcOf(dc);
    const HBITMAP handle = static_cast<HBITMAP>(bitmap->get());
    if (!info) {
        HeaderQuery query;
        if (!GetDIBits(hdc, handle, UINT(start), 0, nullptr, query.info(), UINT(usage))) {
            return fail(result, "Failed to get info");
        }
        info.emplace();
        info->fill(query.header);
        lines = query.header.biHeight;  // every line of the bitmap
    }
    // The whole image the header describes, never less than the system
    // writes for it; blob buffers count their size in ints.
    const std::uint64_t size = pixelBufferSize(info->header());
    if (size > std::uint64_t(INT_MAX)) {
        return fail(result, "Failed to get bits");
    }
    std::shared_ptr<std::pmr::vector<char>> pixels;
    try {
        const std::pmr::polymorphic_allocator<char> alloc(allocator());
        pixels = std::allocate_shared<std::pmr::vector<char>>(alloc, std::size_t(size), char(0));
    }
    catch (const std::bad_alloc &) {
        return fail(result, "Failed to get bits");
    }
    const int copied = GetDIBits(hdc, handle, UINT(start), UINT(lines), pixels->data(),
                                 info->info(), UINT(usage));
    if (copied != lines) {
        return fail(result, "Failed to get bits");
    }
    ScriptObjectPtr blob = newBlob();
    if (!blob) {
        return fail(result, "Failed to get bits");
    }
    char *bytes = pixels->data();
    gaxa::Blob::fromObject(blob.get())
        ->data()
        ->appendDataBuffer(kuwb::BlobBuffer(std::shared_ptr<char>(std::move(pixels), bytes),
                                            int(size)));
    kemd::ManagedDatum described(result->allocator());
    BitmapInfo::write(&described, *info);
    kemd::DatumMapBuilder builder(2, result->allocator());
    builder.pushBack("bits", zuku::DatumUtil::createScriptObject(blob.get()));
    builder.pushBack("info", described.release());
    result->adopt(builder.commit());
    return result->datum();
}

const kemd::Datum &Gdi::getDeviceIndependentBitsInfoHeader(kemd::ManagedDatum *result,
                                                           DC                 *dc,
                                                           Bitmap             *bitmap,
                                                           int                 start,
                                                           int                 lines,
                                                           int                 usage)
{
    HeaderQuery query;
    if (!GetDIBits(dcOf(dc), static_cast<HBITMAP>(bitmap->get()), UINT(start), UINT(lines),
                   nullptr, query.info(), UINT(usage))) {
        return fail(result, "Failed to get info");
    }
    return BitmapInfo::writeHeader(result, query.header)->datum();
}

const kemd::Datum &Gdi::bitBlockTransfer(kemd::ManagedDatum *result,
                                         DC                 *destination,
                                         int                 x,
                                         int                 y,
                                         int                 width,
                                         int                 height,
                                         DC                 *source,
                                         int                 sourceX,
                                         int                 sourceY,
                                         int                 rasterOperation)
{
    return nullUnlessZero(result,
                          BitBlt(dcOf(destination), x, y, width, height, dcOf(source),
                                 sourceX, sourceY, DWORD(rasterOperation)),
                          "'BitBlt' returned 0");
}

const kemd::Datum &Gdi::stretchBlockTransfer(kemd::ManagedDatum *result,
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
                                             int                 rasterOperation)
{
    return nullUnlessZero(result,
                          StretchBlt(dcOf(destination), x, y, width, height, dcOf(source),
                                     sourceX, sourceY, sourceWidth, sourceHeight,
                                     DWORD(rasterOperation)),
                          "'StretchBlt' returned 0");
}

Gdi::ScriptObjectPtr Gdi::createMemoryMetafile(kemd::ManagedDatum *result,
                                               DC                 *reference,
                                               const RECT         &frame)
{
    Object::Handle recording(vusu::GdiUtil::createEnhMetaFile(dcOf(reference), &frame));
    if (!recording) {
        return failObject(result, "Failed to create metafile");
    }
    return Object::create<DC>(engine(), d_dcAllocator_p, std::move(recording));
}

Gdi::ScriptObjectPtr Gdi::closeMetafile(kemd::ManagedDatum *result, DC *dc)
{
    // The DC object gives its handle up first, whatever happens next.
    Object::Handle taken = dc->releaseHandle();
    Object::Handle metafile(vusu::GdiUtil::closeEnhMetaFile(static_cast<HDC>(taken.get())));
    if (!metafile) {
        // Not a recording: nobody else would ever release the handle, so
        // its own release function does (the holder going out of scope).
        return failObject(result, "Failed to create metafile");
    }
    (void)Object::disown(std::move(taken));  // closing ended the recording
    return Object::create<Metafile>(engine(), d_metaFileAllocator_p, std::move(metafile));
}

Gdi::ScriptObjectPtr Gdi::createMetafileFromBlob(kemd::ManagedDatum *result, gaxa::Blob *blob)
{
    // The system wants the bytes contiguous: one copy of the data.
    const kuwb::Blob          &data = *blob->data();
    std::vector<unsigned char> bytes(std::size_t(data.length()));
    kuwb::BlobUtil::copyOut(reinterpret_cast<char *>(bytes.data()), data, data.length());
    Object::Handle metafile(vusu::GdiUtil::setEnhMetaFileBits(bytes));
    if (!metafile) {
        return failObject(result, "Failed to create metafile");
    }
    return Object::create<Metafile>(engine(), d_metaFileAllocator_p, std::move(metafile));
}

const kemd::Datum &Gdi::playMetafile(kemd::ManagedDatum *result,
                                     DC                 *dc,
                                     Metafile           *metafile,
                                     const RECT         &rect)
{
    return nullUnlessZero(result,
                          PlayEnhMetaFile(dcOf(dc), static_cast<HENHMETAFILE>(metafile->get()),
                                          &rect),
                          "'PlayEnhMetaFile' returned 0");
}

// ---- regions, brushes, icons and images

Gdi::ScriptObjectPtr Gdi::createRectRegion(kemd::ManagedDatum *result,
                                           int                 left,
                                           int                 top,
                                           int                 right,
                                           int                 bottom)
{
    Object::Handle region(vusu::GdiUtil::createRectRgn(RECT{left, top, right, bottom}));
    if (!region) {
        return failObject(result, "Failed to create region");
    }
    return Object::create<Region>(engine(), d_regionAllocator_p, std::move(region));
}

Gdi::ScriptObjectPtr Gdi::createRoundRectRegion(kemd::ManagedDatum *result,
                                                int                 x1,
                                                int                 y1,
                                                int                 x2,
                                                int                 y2,
                                                int                 width,
                                                int                 height)
{
    HRGN           made = CreateRoundRectRgn(x1, y1, x2, y2, width, height);
    Object::Handle region(made, nullptr, [](void *handle, void *) { DeleteObject(handle); });
    if (!made) {
        return failObject(result, "Failed to create region");
    }
    return Object::create<Region>(engine(), d_regionAllocator_p, std::move(region));
}

int Gdi::combineRegion(Region *destination, Region *source1, Region *source2, int mode)
{
    return CombineRgn(static_cast<HRGN>(destination->get()), static_cast<HRGN>(source1->get()),
                      static_cast<HRGN>(source2->get()), mode);
}

int Gdi::offsetRegion(Region *region, int x, int y)
{
    return OffsetRgn(static_cast<HRGN>(region->get()), x, y);
}

int Gdi::setWindowRegion(kemd::ManagedDatum *result,
                         HWND                window,
                         const kemd::Datum  &value,
                         bool                redraw)
{
    Region *region = nullptr;
    if (zuku::DatumUtil::isScriptObject(value)) {
        region = dynamic_cast<Region *>(zuku::DatumUtil::scriptObject(value)->hostedObject());
        if (!region) {
            zuku::CallUtil::setUnspecifiedError(result,
                                                "Expected region, null, or undefined as 'region'");
            return 0;
        }
    }
    else if (value.type() != kemd::Datum::e_NIL && !zuku::DatumUtil::isUndefined(value)) {
        zuku::CallUtil::setUnspecifiedError(result,
                                            "Expected region, null, or undefined as 'region'");
        return 0;
    }
    HRGN      handle = region ? static_cast<HRGN>(region->get()) : nullptr;
    const int done   = SetWindowRgn(window, handle, redraw ? TRUE : FALSE);
    if (done && region) {
        // The window owns the region now: the object must not delete it.
        (void)region->takeHandle();
    }
    return done;
}

Gdi::ScriptObjectPtr Gdi::createSolidBrush(kemd::ManagedDatum *result, const RGBQUAD &colour)
{
    const COLORREF colourRef = RGB(colour.rgbRed, colour.rgbGreen, colour.rgbBlue);
    HBRUSH         made      = CreateSolidBrush(colourRef);
    Object::Handle brush(made, nullptr, [](void *handle, void *) { DeleteObject(handle); });
    if (!made) {
        return failObject(result, "Failed to create brush");
    }
    return Object::create<Brush>(engine(), d_brushAllocator_p, std::move(brush));
}

Gdi::ScriptObjectPtr Gdi::loadIcon(kemd::ManagedDatum *result, const std::pmr::u16string &path)
{
    Object::Handle icon(vusu::GdiUtil::loadIconFromFile(path.c_str()));
    if (!icon) {
        return failObject(result, "Failed to load icon");
    }
    return Object::create<Icon>(engine(), d_iconAllocator_p, std::move(icon));
}

Gdi::ScriptObjectPtr Gdi::loadImage(kemd::ManagedDatum        *result,
                                    Object                    *instance,
                                    const std::pmr::u16string &name,
                                    unsigned int               type,
                                    int                        width,
                                    int                        height,
                                    unsigned int               flags)
{
    // The holder's release function follows the type and LR_SHARED; an
    // image of another type is dropped through it (which releases
    // nothing).
    Object::Handle image(vusu::GdiUtil::loadImage(static_cast<HINSTANCE>(instance->get()),
                                                  name.c_str(), type, width, height, flags));
    if (!image) {
        return failObject(result, "Failed to load image");
    }
    switch (type) {
      case IMAGE_BITMAP:
        return Object::create<Bitmap>(engine(), d_bitmapAllocator_p, std::move(image));
      case IMAGE_ICON:
        return Object::create<Icon>(engine(), d_iconAllocator_p, std::move(image));
      case IMAGE_CURSOR:
        return Object::create<Cursor>(engine(), d_iconAllocator_p, std::move(image));
      default: return failObject(result, "Invalid image type");
    }
}

const kemd::Datum &Gdi::getIconInfo(kemd::ManagedDatum *result, Icon *icon)
{
    vusu::GdiUtil::IconInfo parts;
    if (vusu::GdiUtil::getIconInfo(&parts, static_cast<HICON>(icon->get())) != 0) {
        return fail(result, "Could not get iconinfo");
    }
    // The new objects stay alive until the result holds them.
    zukp::EngineGuard guard(engine());
    ScriptObjectPtr   mask =
        Object::create<Bitmap>(engine(), d_iconAllocator_p, Object::Handle(std::move(parts.mask)));
    ScriptObjectPtr colour = Object::create<Bitmap>(engine(), d_iconAllocator_p,
                                                    Object::Handle(std::move(parts.color)));
    kemd::DatumMapBuilder builder(5, result->allocator());
    builder.pushBack("isIcon", kemd::Datum::createBoolean(parts.isIcon));
    builder.pushBack("hotspotX", kemd::Datum::createInteger(parts.hotSpotX));
    builder.pushBack("hotspotY", kemd::Datum::createInteger(parts.hotSpotY));
    builder.pushBack("mask", zuku::DatumUtil::createScriptObject(mask.get()));
    builder.pushBack("color", zuku::DatumUtil::createScriptObject(colour.get()));
    result->adopt(builder.commit());
    return result->datum();
}

const kemd::Datum &Gdi::saveIcon(kemd::ManagedDatum        *result,
                                 Icon                      *icon,
                                 const std::pmr::u16string &path)
{
    std::string utf8;
    int         rc = 1;
    if (kemb::CharConvertUtf16::utf16ToUtf8(&utf8, std::u16string_view(path)) == 0) {
        rc = vusu::GdiUtil::saveIconToFile(static_cast<HICON>(icon->get()), utf8);
    }
    if (rc != 0) {
        const std::string text = "Could not save icon, rc: " + std::to_string(rc);
        return fail(result, text.c_str());
    }
    return null(result);
}

}  // namespace vusa
