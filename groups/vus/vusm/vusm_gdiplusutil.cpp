/*
 * Converts encoded images held in blobs to other formats, sizes and icons through GDI+, and draws
 * short texts onto existing icons with GDI. The blob functions share `BlobImage`, which copies the
 * input into one block and decodes it through a `FixedIStream`. `createMnemonicIcon` draws on a
 * copy of the icon's colour bitmap, narrows the font until the text fits and builds a new icon
 * from the result. `MnemonicParts` owns the GDI objects on the way, so an early return releases
 * them too.
 */
#include <vusm_gdiplusutil.h>

#include <vusm_fixedistream.h>
#include <vusm_managedistream.h>

#include <vusu_gdiutil.h>

#include <vibm_comobject.h>
#include <vibm_comptr.h>

#include <kemb_charconvertutf16.h>
#include <kemsb_memoutstreambuf.h>
#include <kivl_logstream.h>
#include <kuwb_blob.h>
#include <kuwb_outblobstreambuf.h>

#include <wingdi_blit.h>
#include <wingdi_dc.h>
#include <wingdi_icon.h>
#include <wingdi_object.h>
#include <wingdi_text.h>
#include <wingdiplus_image.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace vusm {
namespace {

KIVL_LOG_SET_CATEGORY("VUSM.GDIPLUSUTIL");

// An image decoded from a blob, disposed of when this goes.  The stream
// over the blob's copy is released before the copy.
class BlobImage {
  public:
    BlobImage(const kuwb::Blob &in, bool asBitmap)
    {
        copyBlob(in);
        // The stream refers to the bytes of `d_bytes` without copying them, so the block must be
        // complete before this line and must not change afterwards.
        vibm::ComPtr<IStream> stream(
            vibm::ComObjectUtil::create<FixedIStream>(nullptr, d_bytes.data(), d_bytes.length()));
        if (asBitmap) {
            GpBitmap *bitmap = nullptr;
            d_status         = GdipCreateBitmapFromStream(stream.get(), &bitmap);
            d_image          = bitmap;
        }
        else {
            d_status = GdipLoadImageFromStream(stream.get(), &d_image);
        }
    }
    BlobImage(const BlobImage &)            = delete;
    BlobImage &operator=(const BlobImage &) = delete;
    ~BlobImage()
    {
        // Runs before the members are destroyed, so `d_bytes` is still there if GDI+ goes back to
        // the stream while it disposes of the image.
        if (d_image) {
            GdipDisposeImage(d_image);
        }
    }

    GpImage  *image() const { return d_image; }
    // The cast holds only for an object built with `asBitmap`; the other branch may load an image
    // that is not a bitmap.
    GpBitmap *bitmap() const { return static_cast<GpBitmap *>(d_image); }
    GpStatus  status() const { return d_status; }

  private:
    // The decoder reads one stream over the whole image: the blob's
    // buffers go into one contiguous block.
    void copyBlob(const kuwb::Blob &in)
    {
        // The last buffer may be partly filled, so its length is asked for separately. With
        // buffers of 4096 bytes and 5000 bytes of data, 4096 and then 904 bytes are copied.
        // Without buffers `last` is -1 and nothing is copied.
        const int last = in.numDataBuffers() - 1;
        for (int i = 0; i <= last; ++i) {
            const int size = i == last ? in.lastDataBufferLength() : in.buffer(i).size();
            d_bytes.sputn(in.buffer(i).data(), size);
        }
    }

    kemsb::MemOutStreamBuf d_bytes;
    GpImage               *d_image  = nullptr;
    GpStatus               d_status = GenericError;
};

// The managed handles of the mnemonic icon, declared in the order that
// releases them as the drawing requires: the copy's selection and the font
// go back before the DC, the DC before the copy and the mask.
struct MnemonicParts {
    vusu::GdiUtil::IconInfo      icon;
    vusu::GdiUtil::ManagedBitmap copy;
    vusu::GdiUtil::ManagedDC     screen;
    vusu::GdiUtil::ManagedDC     drawing;
    HGDIOBJ                      previousBitmap = nullptr;
    HGDIOBJ                      previousFont   = nullptr;
    HFONT                        font           = nullptr;

    ~MnemonicParts() { releaseDrawing(); }

    // Selects `next` (made from `description`) in place of the current font,
    // which is deleted.
    void useFont(const LOGFONTW &description)
    {
        // When no font can be made, the current one stays selected and drawing goes on with it.
        HFONT next = CreateFontIndirectW(&description);
        if (!next) {
            return;
        }
        HGDIOBJ replaced = SelectObject(drawing.get(), next);
        // Only the first replaced font belongs to the DC and must be given back. Later ones are
        // the `font` of an earlier call, which is deleted below once it is no longer selected.
        if (!previousFont) {
            previousFont = replaced;
        }
        if (font) {
            DeleteObject(font);
        }
        font = next;
    }

    // Gives the DC its own font and bitmap back and deletes the font.
    void releaseDrawing()
    {
        // Each handle is cleared once dealt with, so the destructor can call this again after
        // `createMnemonicIcon` has already done so.
        if (previousFont) {
            SelectObject(drawing.get(), previousFont);
            previousFont = nullptr;
        }
        if (font) {
            DeleteObject(font);
            font = nullptr;
        }
        if (previousBitmap) {
            SelectObject(drawing.get(), previousBitmap);
            previousBitmap = nullptr;
        }
    }
};

void setFace(LOGFONTW *font, std::u16string_view face)
{
    // Keeps one place for the terminating null, so a longer name is cut; the fill also removes the
    // rest of a longer name set before.
    const std::size_t length = std::min(face.size(), std::size(font->lfFaceName) - 1);
    std::fill(std::begin(font->lfFaceName), std::end(font->lfFaceName), u'\0');
    std::copy_n(face.data(), length, font->lfFaceName);
}

LOGFONTW mnemonicFont(std::u16string_view face, int height, int width, int weight)
{
    LOGFONTW font{};
    font.lfHeight        = height;
    font.lfWidth         = width;
    font.lfWeight        = weight;
    font.lfCharSet       = 1;  // DEFAULT_CHARSET
    font.lfOutPrecision  = 2;  // OUT_CHARACTER_PRECIS
    font.lfClipPrecision = 1;  // CLIP_CHARACTER_PRECIS
    font.lfQuality       = 2;  // PROOF_QUALITY
    setFace(&font, face);
    return font;
}

// Measures `text` into `size`, with the older call when the first fails;
// `size` keeps the last successful measurement.
bool measure(HDC dc, const std::u16string &text, SIZE *size)
{
    SIZE measured{};
    if (!GetTextExtentPoint32W(dc, text.data(), int(text.size()), &measured)
        && !GetTextExtentPointW(dc, text.data(), int(text.size()), &measured)) {
        return false;
    }
    *size = measured;
    return true;
}

// Narrows `font` while the measured text is wider than `limit`.
void fitText(MnemonicParts *parts, LOGFONTW *font, const std::u16string &text, LONG limit,
             bool large, SIZE *size)
{
    // Ends when the text fits, when a measurement fails or when `narrowFont` refuses. In the last
    // case the text can still be wider than `limit`, and the caller then places it at x = 0.
    bool measured = measure(parts->drawing.get(), text, size);
    while (measured && size->cx > limit) {
        if (!GdiplusUtil::narrowFont(font, large)) {
            break;
        }
        parts->useFont(*font);
        measured = measure(parts->drawing.get(), text, size);
    }
}

}  // close unnamed namespace

int GdiplusUtil::findEncoder(CLSID *out, std::string_view mimeType)
{
    std::u16string wanted;
    if (kemb::CharConvertUtf16::utf8ToUtf16(&wanted, mimeType) != 0) {
        return -1;
    }
    UINT count = 0;
    UINT size  = 0;
    // The size is in bytes and also covers the strings that the records point to, so it may exceed
    // `count` records but must not be less, or the loop below would run past the block.
    if (GdipGetImageEncodersSize(&count, &size) != Ok || count == 0
        || size < count * sizeof(ImageCodecInfo)) {
        return -1;
    }
    // Rounds the byte size up to whole records, which also gives the block the right alignment.
    // With records of 104 bytes and a size of 1030, that is 1133 / 104 = 10 records, or 1040
    // bytes.
    std::unique_ptr<ImageCodecInfo[]> records(
        new ImageCodecInfo[(size + sizeof(ImageCodecInfo) - 1) / sizeof(ImageCodecInfo)]);
    if (GdipGetImageEncoders(count, size, records.get()) != Ok) {
        return -1;
    }
    for (UINT i = 0; i < count; ++i) {
        const ImageCodecInfo &record = records[i];
        // The comparison is exact, including case, and the first match wins. The string lies in
        // the block owned by `records`, while the class id is copied out before that block goes.
        if (record.MimeType && std::u16string_view(record.MimeType) == wanted) {
            *out = record.Clsid;
            return 0;
        }
    }
    return -1;
}

int GdiplusUtil::convertImage(kuwb::Blob *out, const kuwb::Blob &in, std::string_view mimeType)
{
    BlobImage                   input(in, false);
    vibm::ComPtr<ManagedIStream> output(vibm::ComObjectUtil::create<ManagedIStream>(nullptr));
    CLSID                       encoder;
    // Checked before the decoding status, so an unknown MIME type gives -1 even if the input is
    // unreadable too. `out` is not written to on any of the failing paths.
    if (findEncoder(&encoder, mimeType) != 0) {
        KIVL_LOG_ERROR << "No image encoder for MIME type: " << mimeType;
        return -1;
    }
    // An input that does not decode, or an encoder that fails, would
    // otherwise give an empty or partial image as a success.
    if (input.status() != Ok) {
        KIVL_LOG_ERROR << "Failed to decode image: status " << int(input.status());
        return -2;
    }
    const GpStatus saved = GdipSaveImageToStream(input.image(), output.get(), &encoder, nullptr);
    if (saved != Ok) {
        KIVL_LOG_ERROR << "Failed to encode image as " << mimeType << ": status " << int(saved);
        return -2;
    }
    kuwb::OutBlobStreamBuf blobOut(out);
    blobOut.sputn(output->data(), std::streamsize(output->length()));
    return 0;
}

void GdiplusUtil::getImageSize(int *width, int *height, const kuwb::Blob &in)
{
    BlobImage input(in, false);
    // The statuses of the two calls are not looked at; starting from zero means that a call that
    // writes nothing reports 0.
    UINT      w = 0;
    UINT      h = 0;
    GdipGetImageWidth(input.image(), &w);
    GdipGetImageHeight(input.image(), &h);
    *width  = int(w);
    *height = int(h);
}

int GdiplusUtil::createIcon(HICON *out, const kuwb::Blob &in)
{
    BlobImage input(in, true);
    // Returns the GDI+ status as it is, with `Ok` being 0. The icon in `out` belongs to the
    // caller.
    return GdipCreateHICONFromBitmap(input.bitmap(), out);
}

HFONT GdiplusUtil::findFont(LOGFONTW *font, const std::vector<std::u16string> &faces)
{
    // Only a memory DC is needed, to ask GDI which face it really picks; nothing is drawn.
    vusu::GdiUtil::ManagedDC screen = vusu::GdiUtil::getDC(nullptr);
    vusu::GdiUtil::ManagedDC probe  = vusu::GdiUtil::createCompatibleDC(screen.get());
    if (!probe) {
        return nullptr;
    }
    for (const std::u16string &face : faces) {
        // `font` keeps the face tried last, which after a success is the one that was accepted.
        setFace(font, face);
        HFONT candidate = CreateFontIndirectW(font);
        if (!candidate) {
            continue;
        }
        // GDI substitutes another font when a face is not installed, so creating the font proves
        // nothing; its real name is known only once it is selected into a DC.
        HGDIOBJ previous = SelectObject(probe.get(), candidate);
        WCHAR   chosen[80];
        const int copied = GetTextFaceW(probe.get(), int(std::size(chosen)), chosen);
        // Must come before the candidate is deleted or handed out, since a font that is selected
        // into a DC cannot be deleted.
        if (previous) {
            SelectObject(probe.get(), previous);
        }
        const std::u16string_view chosenFace(chosen, copied > 0 ? std::char_traits<char16_t>::length(chosen) : 0);
        // The chosen name only has to be the beginning of the requested one, so "Arial Narrow" is
        // also satisfied by "Arial". The caller has to delete the font returned here.
        if (copied > 0 && std::u16string_view(face).substr(0, chosenFace.size()) == chosenFace) {
            return candidate;
        }
        DeleteObject(candidate);
    }
    return nullptr;
}

bool GdiplusUtil::narrowFont(LOGFONTW *font, bool large)
{
    // 4 is the smallest width reached: 5 may still become 4, but 4 is refused and leaves `font`
    // unchanged.
    if (font->lfWidth - 1 <= 3) {
        return false;
    }
    --font->lfWidth;
    // The small layout starts at width 5, so its first narrowing already switches to the lower
    // face.
    if (!large && font->lfWidth == 4) {
        setFace(font, u"KVOGR46");
        font->lfHeight = 6;
    }
    // Lowers the height as well when the letters get narrow. Starting at height 15 and width 7,
    // the steps are 15 by 6, 14 by 5 and 14 by 4.
    if (large && ((font->lfHeight == 16 && font->lfWidth == 4)
                  || (font->lfHeight == 15 && font->lfWidth == 5))) {
        font->lfHeight = 14;
    }
    return true;
}

int GdiplusUtil::createMnemonicIcon(HICON *out, HICON icon, const std::u16string &text)
{
    MnemonicParts parts;
    if (vusu::GdiUtil::getIconInfo(&parts.icon, icon) != 0) {
        KIVL_LOG_ERROR << "Failed to read the icon's information";
        return 1;
    }
    BITMAP colour{};
    if (!parts.icon.color || !GetObjectW(parts.icon.color.get(), sizeof colour, &colour)) {
        KIVL_LOG_ERROR << "Failed to read the icon's colour bitmap";
        return 2;
    }

    // The text goes on a copy in the screen's format.
    parts.screen = vusu::GdiUtil::getDC(nullptr);
    {
        vusu::GdiUtil::ManagedDC source = vusu::GdiUtil::createCompatibleDC(parts.screen.get());
        parts.drawing = vusu::GdiUtil::createCompatibleDC(parts.screen.get());
        // A bitmap can be selected into only one DC at a time, so the colour bitmap is taken out
        // again before `source` goes at the end of this block.
        HGDIOBJ sourcePrevious = SelectObject(source.get(), parts.icon.color.get());
        parts.copy = vusu::GdiUtil::createCompatibleBitmap(parts.screen.get(), colour.bmWidth,
                                                           colour.bmHeight);
        parts.previousBitmap = SelectObject(parts.drawing.get(), parts.copy.get());
        BitBlt(parts.drawing.get(), 0, 0, colour.bmWidth, colour.bmHeight, source.get(), 0, 0,
               SRCCOPY);
        if (sourcePrevious) {
            SelectObject(source.get(), sourcePrevious);
        }
    }

    // At most four UTF-16 units are drawn; a shorter or empty text is taken as it is.
    const std::u16string shown = text.substr(0, 4);
    SIZE                 size{};
    int                  x;
    int                  y;
    if (colour.bmWidth <= 16) {
        LOGFONTW font = mnemonicFont(u"KVOGR57", 7, 5, 400);
        parts.useFont(font);
        SetBkMode(parts.drawing.get(), TRANSPARENT);
        SetTextColor(parts.drawing.get(), RGB(0, 0, 0));
        fitText(&parts, &font, shown, 16, false, &size);
        // The 17 rounds odd gaps up: a width of 11 gives x = 3 where 16 would give 2. Text of 16
        // pixels or more starts at the left edge.
        x = size.cx < 16 ? (17 - size.cx) / 2 : 0;
        y = size.cy < 16 ? (16 - size.cy) / 2 : 0;
    }
    else {
        LOGFONTW font  = mnemonicFont(u"", 16, 7, 700);
        HFONT    found = findFont(&font, {u"Arial Narrow", u"Arial"});
        if (!found) {
            KIVL_LOG_ERROR << "No font for a large mnemonic icon";
            return 3;
        }
        // Reads the description back from the font that was found and then deletes that font,
        // because `useFont` creates and owns one of its own.
        GetObjectW(found, sizeof font, &font);
        DeleteObject(found);
        // Both names in the search begin with "Arial", so the height used for drawing is 15, and
        // `narrowFont` lowers it to 14 on reaching width 5.
        if (std::u16string_view(font.lfFaceName).substr(0, 5) == u"Arial") {
            font.lfHeight = 15;
        }
        parts.useFont(font);
        SetBkMode(parts.drawing.get(), TRANSPARENT);
        SetTextColor(parts.drawing.get(), RGB(64, 64, 64));
        fitText(&parts, &font, shown, 30, true, &size);
        x = size.cx < 32 ? (32 - size.cx) / 2 : 0;
        // Centring within 26 rows instead of 32 moves the text up: a height of 14 gives y = 6, not
        // 9.
        y = size.cy < 32 ? (26 - size.cy) / 2 : 0;
    }
    TextOutW(parts.drawing.get(), x, y, shown.data(), int(shown.size()));
    // The copy has to be out of the DC before an icon is made from it.
    parts.releaseDrawing();

    // The copy takes the colour bitmap's place; the mask stays as it was.
    parts.icon.color.reset();
    // `CreateIconIndirect` copies both bitmaps, so `parts` still owns the mask and the copy and
    // frees them on return. The hot spot and kind are taken over from the original icon.
    ICONINFO made{parts.icon.isIcon ? TRUE : FALSE, DWORD(parts.icon.hotSpotX),
                  DWORD(parts.icon.hotSpotY), static_cast<HBITMAP>(parts.icon.mask.get()),
                  static_cast<HBITMAP>(parts.copy.get())};
    *out = CreateIconIndirect(&made);
    return 0;
}

}  // namespace vusm
