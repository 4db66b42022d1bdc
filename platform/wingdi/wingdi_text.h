#ifndef INCLUDED_WINGDI_TEXT
#define INCLUDED_WINGDI_TEXT

// Text of the drawing layer: the faces a font can resolve to, the face a
// DC's font resolved to, text extents and drawing.
//
// Faces: a table maps the face a font asks for (ASCII letters caseless) to
// the face the layer draws it with.  By default it holds the bitmap faces
// "KVOGR57", "KVOGR46", "Arial Narrow", "Arial" and "System", each as
// itself; a face that is not in the table resolves to "System", as the
// system's font mapper falls back to a face of its own.  Tests set other
// tables (`wingdi::FontTestHook`): "Arial Narrow" resolving to "Arial", or
// neither present.
//
// Glyphs: every face is drawn by one bitmap font whose cells follow the
// font's description: |lfHeight| pixels high (16 for 0) and |lfWidth|
// pixels wide (for 0 half the height, at least 1); the wide characters
// "M", "W", "m", "w" and "@" take twice the width.  A space is a blank
// cell; any other character is the cell's inner part (one pixel in from
// each edge) in the text colour.  In the `OPAQUE` background mode the rest
// of each cell takes the background colour; `TRANSPARENT` leaves it as it
// was.  The extent of a text is the sum of its cells' widths by the cell
// height.
//
// Thread safety: any thread; one DC is used by one thread at a time.  The
// face table is shared by all threads, under a lock.
//
//   HFONT font = CreateFontIndirectW(&logfont);       // face "Arial Narrow"
//   SelectObject(dc, font);
//   WCHAR face[80];
//   GetTextFaceW(dc, 80, face);                       // "Arial Narrow"
//   SIZE size;
//   GetTextExtentPoint32W(dc, u"AB", 2, &size);       // 2 x lfWidth by lfHeight

#include <wingdi_dc.h>

#include <winbase_types.h>

#include <string>
#include <utility>
#include <vector>

// The face of the font selected into `hdc` as the layer resolved it, into
// `lpName` (at most `c` characters with the terminator, which is always
// written): the characters written, the terminator included.  With
// `lpName` NULL, the characters needed.  0 for a DC that is not live or a
// `c` below 1.
int GetTextFaceW(HDC hdc, int c, LPWSTR lpName);

// The extent of the first `c` characters of `lpString` in the DC's font.
// FALSE for a DC that is not live, a null `psizl`, a negative `c` or a
// null text with `c` above 0.  The second is the older form of the first
// and measures the same.
BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, SIZE *psizl);
BOOL GetTextExtentPointW(HDC hdc, LPCWSTR lpString, int c, SIZE *lpsz);

// Draws the first `c` characters of `lpString` with their top-left corner
// at (x, y) in the DC's font, colours and background mode.  FALSE for a DC
// that is not live, a negative `c` or a null text with `c` above 0.
BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c);

namespace wingdi {

class Surface;

// Draws `count` characters of `text` at (x, y) into `target`, inside `clip`,
// with `state`'s font, colours and background mode.
void drawText(Surface *target, int x, int y, const RECT &clip, const WCHAR *text, UINT count,
              const DcTextState &state);

// The face the layer draws `face` with (see above).
std::u16string resolveFace(const std::u16string &face);

struct FontTestHook {
    // Replaces the face table by `faces`: pairs of the face asked for and
    // the face it resolves to.
    static void setFaces(const std::vector<std::pair<std::u16string, std::u16string>> &faces);

    // Restores the default table.
    static void reset();
};

}  // namespace wingdi

#endif
