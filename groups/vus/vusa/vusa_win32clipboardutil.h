#ifndef INCLUDED_VUSA_WIN32CLIPBOARDUTIL
#define INCLUDED_VUSA_WIN32CLIPBOARDUTIL

// The script class "Win32ClipboardUtil" (the desktop module's
// "win32clipboard"): clipboard images saved as temporary files, and text
// formats read from and put on the clipboard.  It keeps no state.
//
// - `createPngFileFromClipboard()`: the data of the registered format
//   "png" written as they are to "<temp>img<hex>.tmp.png"; nothing when the
//   format is not there or its memory does not lock; errors "Unable to
//   open clipboard.", "Unable to open temp file \"<path>\" for writing",
//   "Unable to write to temp file \"<path>\"".
// - `createBmpFileFromClipboard()`: the CF_DIB rewritten as a BMP file
//   "<temp>img<hex>.tmp.bmp": a 14-byte file header (bfSize 0, bfOffBits
//   54), a 40-byte info header (the DIB's width, height with its sign and
//   bit count, one plane, BI_RGB, the rest 0), then biSizeImage bytes of
//   pixels from after the DIB's 40-byte header and its colour table or
//   masks, which are skipped (1, 4, 8 bits: biClrUsed entries or 2^bits;
//   16 and 32 bits with BI_BITFIELDS: 3 masks).  Nothing when the clipboard
//   does not open, holds no CF_DIB, or the header's sizes reach past the
//   block (`GlobalSize`); errors as above, and "Unable to write file
//   header to temp file \"<path>\"", "Unable to write bitmap header to temp
//   file \"<path>\"", "Unable to write bitmap data to temp file \"<path>\"".
// - `getClipboardDataString(format, address)`: the NUL-terminated text at
//   `address` for CF_TEXT (the bytes) or CF_UNICODETEXT (UTF-16 to UTF-8).
//   The address must lie in a global memory block that is locked now; the
//   text is read at most to that block's end.  Nothing otherwise, for
//   other formats, and for UTF-16 with a lone surrogate.
// - `setClipboardDataString(format, text)`: CF_TEXT (the UTF-8 bytes and a
//   NUL) or CF_UNICODETEXT (UTF-16 and a NUL unit) in a new global block
//   given to `SetClipboardData`; other formats do nothing.  The script
//   opens, empties and closes the clipboard; a block the clipboard refuses
//   is freed.
// The class's constants: CF_TEXT, CF_BITMAP, CF_TIFF, CF_OEMTEXT, CF_DIB,
// CF_UNICODETEXT.  Errors have code 1 and are logged under
// "VUSA.WIN32CLIPBOARDUTIL".
//
// Temporary files: the placeholder "img<hex>.tmp" that `GetTempFileNameW`
// creates (exclusively, mode 0600) reserves the name; the written file is
// then created exclusively with mode 0600 under that name and the
// extension, and the placeholder is removed.  A file written in part stays.
//
// Thread safety: the script thread.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> clip = zuki::FactoryUtil::create(
//       engine, kyrma::ManagedPtrUtil::make<vusa::Win32ClipboardUtil>(a, engine, a));
//   // script: var path = kernel.win32clipboard.createBmpFileFromClipboard();

#include <zuki_adaptedobject.h>

#include <winbase_types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace kemd {
class ManagedDatum;
}
namespace zukt {
class Blueprint;
}

namespace vusa {

class Win32ClipboardUtil
: public zuki::AdaptedObject<Win32ClipboardUtil, Win32ClipboardUtil, zukp::GarbageCollectable> {
  public:
    // How the file methods write (the system's write(2) unless a test
    // replaces it).
    typedef ssize_t (*WriteFunction)(int fd, const void *bytes, std::size_t count);

    explicit Win32ClipboardUtil(zukp::Engine *engine, kyrma::Allocator *basicAllocator = nullptr);

    // The class "Win32ClipboardUtil": the methods in the order above, then
    // the constants.
    static void blueprint(zukt::Blueprint *blueprint);

    kemd::Datum createPngFileFromClipboard(kemd::ManagedDatum *result);
    kemd::Datum createBmpFileFromClipboard(kemd::ManagedDatum *result);
    kemd::Datum getClipboardDataString(kemd::ManagedDatum *result,
                                       unsigned int        format,
                                       unsigned int        address);
    void        setClipboardDataString(unsigned int format, std::string_view text);

    // The two headers of the BMP file of the `size` bytes of DIB at `dib`
    // (`header`, 54 bytes) and where its pixels lie in it (`*pixels`,
    // `*pixelCount`).  False when the DIB's header or the sizes it states
    // do not fit in `size`.
    static bool bmpLayout(unsigned char       header[54],
                          std::size_t        *pixels,
                          std::size_t        *pixelCount,
                          const unsigned char *dib,
                          std::size_t          size);

    // The text of format `format` that starts at `bytes`, of which
    // `available` may be read: false for other formats and for UTF-16 with
    // a lone surrogate.
    static bool readText(std::string *text, unsigned int format, const char *bytes, std::size_t available);

    // ---- For tests

    // Replaces the write function (null: the system's again).
    static void setWriteFunction(WriteFunction write);
};

}  // namespace vusa

#endif
