#ifndef INCLUDED_WINGDI_SURFACE
#define INCLUDED_WINGDI_SURFACE

// The pixels the drawing layer draws into: bitmaps in the device-independent
// formats (1, 4, 8, 16, 24 and 32 bits per pixel, rows padded to 4 bytes,
// a colour table for up to 8 bits), each window's client surface and the
// screen's, all in memory.
//
// Colours are `COLORREF` values (0x00BBGGRR).  Writing a colour into a
// surface with a colour table stores the nearest entry; 16-bit pixels are
// 5-5-5.  A window's surface follows its client size (what was drawn stays
// at its place), and goes with the window.
//
// Thread safety: one surface is used by one thread at a time; the window
// and screen surfaces are looked up under a lock.
//
//   wingdi::Surface surface(48, 48, 32);
//   surface.setPixel(3, 4, RGB(255, 0, 0));
//   COLORREF seen = wingdi::SurfaceTestHook::windowPixel(hwnd, 10, 2);

#include <winuser_layered.h>
#include <winuser_types.h>

#include <winbase_types.h>

#include <cstdint>
#include <vector>

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

inline constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b)
{
    return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16);
}

namespace wingdi {

class Surface {
  public:
    // A `width` x `height` surface of `bitCount` bits per pixel, all bits
    // zero, rows stored top-down unless `bottomUp`; up to 8 bits it has a
    // colour table of 2^bitCount entries (black and white for 1 bit, grey
    // steps otherwise) until `setColours`.
    Surface(int width, int height, int bitCount, bool bottomUp = false);

    int  width() const { return d_width; }
    int  height() const { return d_height; }
    int  bitCount() const { return d_bitCount; }
    int  stride() const { return d_stride; }
    bool bottomUp() const { return d_bottomUp; }

    // The bytes in stored order (`height` rows of `stride` bytes).
    BYTE       *bits() { return d_bits.data(); }
    const BYTE *bits() const { return d_bits.data(); }
    std::size_t size() const { return d_bits.size(); }

    // The bytes of row `y` counted from the top.
    BYTE       *row(int y);
    const BYTE *row(int y) const;

    const std::vector<RGBQUAD> &colours() const { return d_colours; }
    void                        setColours(const RGBQUAD *colours, int count);

    // The colour at (x, y) from the top-left; 0 outside.
    COLORREF pixel(int x, int y) const;

    // Stores `colour` at (x, y); nothing outside.
    void setPixel(int x, int y, COLORREF colour);

    // Fills `rect` (clipped to the surface) with `colour`.
    void fill(const RECT &rect, COLORREF colour);

    // Grows or shrinks to `width` x `height`, keeping what overlaps.
    void resize(int width, int height);

    // Copies `source`'s pixels (same size): the bytes themselves when the
    // formats agree, else colour by colour.
    void copyFrom(const Surface &source);

    // The padded row size of a `width`-pixel row at `bitCount`.
    static int strideOf(int width, int bitCount);

    // Whether a `width` x `height` surface of `bitCount` bits per pixel
    // fits the layer's memory for one surface (`k_MAX_BYTES`); sizes that
    // are not positive do not.  The system refuses bitmaps it cannot hold
    // the same way (a null bitmap, a failed call).
    static constexpr long long k_MAX_BYTES = 1LL << 28;
    static bool fits(long long width, long long height, int bitCount);

  private:
    int                  d_width;
    int                  d_height;
    int                  d_bitCount;
    int                  d_stride;
    bool                 d_bottomUp;
    std::vector<BYTE>    d_bits;
    std::vector<RGBQUAD> d_colours;
};

// The client surface of `hwnd`, made or resized to its client size; null
// for a window that does not exist.
Surface *windowSurface(HWND hwnd);

// The screen's surface (the virtual screen of winuser's desktop).
Surface *screenSurface();

struct SurfaceTestHook {
    // A pixel of a window's client surface, or of the screen.
    static COLORREF windowPixel(HWND hwnd, int x, int y);
    static COLORREF screenPixel(int x, int y);
};

}  // namespace wingdi

#endif
