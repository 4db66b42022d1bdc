/*
 * Measures and draws text as rectangular cells and resolves font faces through a shared table. The
 * entry points first copy the DC's text state, then read the selected font's description from it;
 * measuring and drawing both take their sizes from cellHeight() and cellWidth(), so extents match
 * what is drawn. The face table affects only the reported name, not the cells. It is read and
 * replaced under its own lock.
 */
#include <wingdi_text.h>

#include <wingdi_object.h>
#include <wingdi_surface.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace wingdi {
namespace {

typedef std::map<std::u16string, std::u16string> FaceTable;  // by upper-case key

// Only a to z change, so other letters must match exactly. Both the table's keys and the lookups
// go through here.
std::u16string upper(std::u16string text)
{
    for (char16_t &c : text) {
        c = (c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c;
    }
    return text;
}

FaceTable defaultFaces()
{
    FaceTable faces;
    for (const char16_t *face : {u"KVOGR57", u"KVOGR46", u"Arial Narrow", u"Arial", u"System"}) {
        faces[upper(face)] = face;
    }
    return faces;
}

std::mutex &faceLock()
{
    static std::mutex s_lock;
    return s_lock;
}

FaceTable &faceTable()
{
    static auto *s_faces = new FaceTable(defaultFaces());
    return *s_faces;
}

// The description of the font `state` names (the stock one when it is not
// a live font).
LOGFONTW fontDescription(const DcTextState &state)
{
    const GdiObject *font = objectOf(state.font);
    if (!font || font->type != OBJ_FONT) {
        font = objectOf(GetStockObject(SYSTEM_FONT));
    }
    return font->font;
}

int cellHeight(const LOGFONTW &font)
{
    // A negative lfHeight counts by its size, so -15 gives 15 pixels.
    const int height = std::abs(int(font.lfHeight));
    return height ? height : 16;
}

int cellWidth(const LOGFONTW &font, WCHAR c)
{
    int width = std::abs(int(font.lfWidth));
    if (!width) {
        // With no width given, a height of 16 gives 8, and a height of 1 still gives 1 rather than
        // an empty cell.
        width = std::max(1, cellHeight(font) / 2);
    }
    const bool wide = c == u'M' || c == u'W' || c == u'm' || c == u'w' || c == u'@';
    return wide ? 2 * width : width;
}

bool measure(HDC hdc, LPCWSTR text, int count, SIZE *size)
{
    DcTextState state;
    // A null text is accepted when count is 0, which yields width 0 and the full cell height. On
    // failure size is left unwritten.
    if (!size || count < 0 || (count && !text) || !textStateOf(hdc, &state)) {
        return false;
    }
    const LOGFONTW font = fontDescription(state);
    long           cx   = 0;
    for (int i = 0; i < count; ++i) {
        cx += cellWidth(font, text[i]);
    }
    size->cx = LONG(cx);
    size->cy = cellHeight(font);
    return true;
}

}  // close unnamed namespace

void drawText(Surface *target, int x, int y, const RECT &clip, const WCHAR *text, UINT count,
              const DcTextState &state)
{
    const LOGFONTW font   = fontDescription(state);
    const int      height = cellHeight(font);
    int            left   = x;
    for (UINT i = 0; i < count; ++i) {
        const int width = cellWidth(font, text[i]);
        for (int py = std::max(y, int(clip.top)); py < std::min(y + height, int(clip.bottom));
             ++py) {
            for (int px = std::max(left, int(clip.left));
                 px < std::min(left + width, int(clip.right)); ++px) {
                // Leaves a one-pixel margin inside the cell. A 5 x 7 cell at (1, 2) is inked in
                // columns 2 to 4 and rows 3 to 7.
                const bool ink = text[i] != u' ' && px > left && px < left + width - 1 && py > y
                                 && py < y + height - 1;
                if (ink) {
                    target->setPixel(px, py, state.text);
                }
                else if (state.bkMode == OPAQUE) {
                    target->setPixel(px, py, state.background);
                }
            }
        }
        // Advances even when the cell was clipped away, so later characters keep their place.
        left += width;
    }
}

std::u16string resolveFace(const std::u16string &face)
{
    std::lock_guard<std::mutex> guard(faceLock());
    auto                        found = faceTable().find(upper(face));
    // Returns a copy made while the lock is held, so a later table swap cannot affect the caller.
    return found == faceTable().end() ? std::u16string(u"System") : found->second;
}

void FontTestHook::setFaces(const std::vector<std::pair<std::u16string, std::u16string>> &faces)
{
    FaceTable table;
    for (const auto &[asked, resolved] : faces) {
        // When two pairs differ only in ASCII case, the later one wins.
        table[upper(asked)] = resolved;
    }
    // The table is built before locking, and since the guard is destroyed first, the old table is
    // freed after unlocking.
    std::lock_guard<std::mutex> guard(faceLock());
    faceTable().swap(table);
}

void FontTestHook::reset()
{
    FaceTable table = defaultFaces();
    std::lock_guard<std::mutex> guard(faceLock());
    faceTable().swap(table);
}

}  // namespace wingdi

int GetTextFaceW(HDC hdc, int c, LPWSTR lpName)
{
    wingdi::DcTextState state;
    if (!wingdi::textStateOf(hdc, &state)) {
        return 0;
    }
    const LOGFONTW font = wingdi::fontDescription(state);
    // The search is bounded to the 32 characters of the field, so a name that fills it without a
    // terminator is still read correctly.
    std::u16string asked(font.lfFaceName,
                         std::find(font.lfFaceName, font.lfFaceName + 32, u'\0'));
    const std::u16string face = wingdi::resolveFace(asked);
    // Comes before the check of c, so a size query works with c = 0.
    if (!lpName) {
        return int(face.size()) + 1;
    }
    if (c < 1) {
        return 0;
    }
    // Leaves room for the terminator: "Arial Narrow" with c = 6 copies 5 characters and returns 6.
    const std::size_t copied = std::min(face.size(), std::size_t(c - 1));
    std::memcpy(lpName, face.data(), copied * sizeof(WCHAR));
    lpName[copied] = u'\0';
    return int(copied) + 1;
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, SIZE *psizl)
{
    return wingdi::measure(hdc, lpString, c, psizl);
}

BOOL GetTextExtentPointW(HDC hdc, LPCWSTR lpString, int c, SIZE *lpsz)
{
    return wingdi::measure(hdc, lpString, c, lpsz);
}

BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c)
{
    // Must precede the cast, since -1 as a UINT would be 4294967295 characters.
    if (c < 0) {
        return FALSE;
    }
    return ExtTextOutW(hdc, x, y, 0, nullptr, lpString, UINT(c), nullptr);
}

BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT *lprect, LPCWSTR lpString,
                 UINT c, const int *)
{
    wingdi::DcTextState state;
    if (!wingdi::textStateOf(hdc, &state) || (c && !lpString)) {
        return FALSE;
    }
    wingdi::Surface *target = wingdi::drawingSurface(hdc);
    if (!target) {
        return TRUE;  // a printer or a recording: nothing to see
    }
    // Fills the whole rectangle whatever the background mode, and before the text, which would
    // otherwise be painted over.
    if ((options & ETO_OPAQUE) && lprect) {
        target->fill(*lprect, state.background);
    }
    RECT clip = {0, 0, target->width(), target->height()};
    if ((options & ETO_CLIPPED) && lprect) {
        // Intersects the rectangle with the surface. If they do not meet, the result is empty or
        // inverted and drawText() draws nothing.
        clip = RECT{std::max(clip.left, lprect->left), std::max(clip.top, lprect->top),
                    std::min(clip.right, lprect->right), std::min(clip.bottom, lprect->bottom)};
    }
    wingdi::drawText(target, x, y, clip, lpString, c, state);
    return TRUE;
}
