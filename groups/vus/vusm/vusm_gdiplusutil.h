#ifndef INCLUDED_VUSM_GDIPLUSUTIL
#define INCLUDED_VUSM_GDIPLUSUTIL

// Images held in blobs, through GDI+ and GDI: re-encoding into a format
// chosen by MIME type, an image's pixel size, an icon made from an image,
// and a copy of an icon with a short text (a mnemonic of up to four
// characters) drawn on it.  The script class "ImageUtil" calls these for
// its methods "convert", "size", "getIcon" and "getMnemonicIcon".
//
// Nothing is scaled or cropped.  Encoders are chosen by their exact,
// case-sensitive MIME type.  Mnemonic text is drawn in bitmap fonts: on an
// icon at most 16 pixels wide "KVOGR57" (height 7, width 5, then
// "KVOGR46" 6/4 when the text is wider than 16 pixels), in black; on a
// larger one the first available of "Arial Narrow" and "Arial" (height 15
// for the "Arial" faces, else 16; width 7, bold), narrowed while the text
// is wider than 30 pixels, in dark grey (64, 64, 64).  Text over
// transparent parts of the icon stays invisible: the mask is kept.
//
// Images are outside input: a blob that does not decode measures 0 by 0,
// and the decoders refuse sizes above their limit before they allocate.
//
// Requires GDI+ to be started.  Thread safety: no state; every GDI and
// GDI+ object made in a call is released before it returns, except the
// icon handed out, which the caller destroys.
//
//   kuwb::Blob jpeg(&factory);
//   if (vusm::GdiplusUtil::convertImage(&jpeg, png, "image/jpeg") == 0) { ... }
//   int width, height;
//   vusm::GdiplusUtil::getImageSize(&width, &height, png);

#include <winuser_types.h>

#include <winbase_types.h>

#include <string>
#include <string_view>
#include <vector>

struct GUID;
typedef GUID CLSID;
struct LOGFONTW;
struct HFONT__;
typedef HFONT__ *HFONT;

namespace kuwb {
class Blob;
}

namespace vusm {

struct GdiplusUtil {
    // Appends the image in `in`, encoded by the encoder of `mimeType`
    // (UTF-8), to `out`: 0; -1 when no encoder has that MIME type (or the
    // list cannot be read); -2 when `in` does not decode or the encoder
    // fails.  `out` is unchanged unless 0 is returned.
    static int convertImage(kuwb::Blob *out, const kuwb::Blob &in, std::string_view mimeType);

    // The class id of the first encoder whose MIME type equals `mimeType`
    // (UTF-8) exactly: 0, or -1.
    static int findEncoder(CLSID *out, std::string_view mimeType);

    // The size in pixels of the image in `in`; 0 by 0 when it does not
    // decode.
    static void getImageSize(int *width, int *height, const kuwb::Blob &in);

    // An icon of the image in `in`: the GDI+ status of making it (0 is
    // success; 2, InvalidParameter, when the image does not decode).
    static int createIcon(HICON *out, const kuwb::Blob &in);

    // A copy of `icon` (unchanged) with the first four code units of `text`
    // drawn on it: 0; 1 when the icon's information cannot be read; 2 when
    // it has no readable colour bitmap (a monochrome icon); 3 when no font
    // for a large icon is available.  Failures to make, measure or draw
    // the text are not reported.
    static int createMnemonicIcon(HICON *out, HICON icon, const std::u16string &text);

    // The first of `faces` that the system draws with a face that begins
    // the requested name, as a font made from `font` with that face (which
    // is written into `font`); null when none is.  The font is selected
    // nowhere.
    static HFONT findFont(LOGFONTW *font, const std::vector<std::u16string> &faces);

    // One narrowing step of a mnemonic font (`large`: the large icon's
    // rules): the width goes down by 1, unless it would then be 3 or less:
    // false, and `font` is unchanged.  At the new width the small font switches to "KVOGR46"
    // at height 6 when the width reaches 4, and the large font to height
    // 14 when it reaches 4 at height 16 or 5 at height 15.
    static bool narrowFont(LOGFONTW *font, bool large);
};

}  // namespace vusm

#endif
