/*
 * Keeps bitmaps in memory and translates between packed pixel formats and COLORREF values. Each
 * Surface owns its bytes and, up to 8 bits per pixel, a colour table; reads and writes reach the
 * bytes through row(), which hides whether rows are stored top-down or bottom-up. The window and
 * screen surfaces live in function statics that are looked up and resized under one shared lock.
 * Callers get plain pointers to them, and the lock is released before they draw.
 */
#include <wingdi_surface.h>

#include <winuser_desktop.h>
#include <winuser_position.h>
#include <winuser_window.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <mutex>

namespace wingdi {
namespace {

// COLORREF keeps red in its low byte while RGBQUAD starts with blue, so RGB(1, 2, 3) becomes the
// bytes 3, 2, 1, 0.
RGBQUAD quadOf(COLORREF colour)
{
    return RGBQUAD{BYTE(colour >> 16), BYTE(colour >> 8), BYTE(colour), 0};
}

COLORREF colourOf(const RGBQUAD &quad)
{
    return RGB(quad.rgbRed, quad.rgbGreen, quad.rgbBlue);
}

// Squared distance over the three channels; it is only compared, so no square root is needed.
// Against RGB(130, 131, 129), grey 130 scores 0 + 1 + 1 = 2 and grey 129 scores 1 + 4 + 0 = 5.
int distance(const RGBQUAD &a, COLORREF colour)
{
    const int dr = int(a.rgbRed) - int(colour & 0xFF);
    const int dg = int(a.rgbGreen) - int((colour >> 8) & 0xFF);
    const int db = int(a.rgbBlue) - int((colour >> 16) & 0xFF);
    return dr * dr + dg * dg + db * db;
}

std::mutex &surfaceLock()
{
    static std::mutex s_lock;
    return s_lock;
}

std::map<HWND, std::unique_ptr<Surface>> &windowSurfaces()
{
    // Allocated once and not freed, so the map stays usable while other statics are destroyed at
    // exit.
    static auto *s_surfaces = new std::map<HWND, std::unique_ptr<Surface>>;
    return *s_surfaces;
}

}  // close unnamed namespace

// Negative sizes become 0. The stride and the byte count are computed from members declared before
// them, so the declaration order in the class matters.
Surface::Surface(int width, int height, int bitCount, bool bottomUp)
: d_width(std::max(width, 0))
, d_height(std::max(height, 0))
, d_bitCount(bitCount)
, d_stride(strideOf(d_width, bitCount))
, d_bottomUp(bottomUp)
, d_bits(std::size_t(d_stride) * std::size_t(d_height))
{
    if (bitCount <= 8) {
        const int count = 1 << bitCount;
        d_colours.resize(std::size_t(count));
        for (int i = 0; i < count; ++i) {
            // Spreads the greys evenly from 0 to 255: steps of 17 for 4 bits, 1 for 8 bits, and
            // just 0 and 255 for 1 bit.
            const BYTE level = BYTE(i * 255 / (count - 1));
            d_colours[std::size_t(i)] = RGBQUAD{level, level, level, 0};
        }
    }
}

int Surface::strideOf(int width, int bitCount)
{
    // Rounds the row up to whole 32-bit words, in 64 bits so the product cannot overflow. 13
    // pixels at 24 bits are 312 bits, which take 10 words or 40 bytes.
    return int(((std::int64_t(width) * bitCount + 31) / 32) * 4);
}

BYTE *Surface::row(int y)
{
    // With 5 bottom-up rows, y = 3 is stored row 1. y is not checked here; pixel() and setPixel()
    // check it first.
    return d_bits.data() + std::size_t(d_bottomUp ? d_height - 1 - y : y) * std::size_t(d_stride);
}

const BYTE *Surface::row(int y) const
{
    return const_cast<Surface *>(this)->row(y);
}

void Surface::setColours(const RGBQUAD *colours, int count)
{
    // Surplus colours are ignored and entries past count keep their value. Above 8 bits the table
    // is empty, so nothing happens.
    for (int i = 0; i < count && i < int(d_colours.size()); ++i) {
        d_colours[std::size_t(i)] = colours[i];
    }
}

COLORREF Surface::pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= d_width || y >= d_height) {
        return 0;
    }
    const BYTE *r = row(y);
    switch (d_bitCount) {
      // The leftmost pixel sits in the highest bits: x = 7 reads bit 0 of byte 0, and for 4 bits
      // an even x reads the upper half of its byte.
      case 1: return colourOf(d_colours[(r[x / 8] >> (7 - x % 8)) & 1]);
      case 4: return colourOf(d_colours[(r[x / 2] >> (x % 2 ? 0 : 4)) & 0xF]);
      case 8: return colourOf(d_colours[r[x]]);
      case 16: {
        const unsigned v = unsigned(r[2 * x]) | (unsigned(r[2 * x + 1]) << 8);
        // Scales 0..31 back to 0..255, so 31 gives 255 again, while a channel written as 9 is
        // stored as 1 and reads as 8.
        return RGB(BYTE(((v >> 10) & 31) * 255 / 31), BYTE(((v >> 5) & 31) * 255 / 31),
                   BYTE((v & 31) * 255 / 31));
      }
      case 24: return RGB(r[3 * x + 2], r[3 * x + 1], r[3 * x]);
      case 32: return RGB(r[4 * x + 2], r[4 * x + 1], r[4 * x]);
      default: return 0;
    }
}

void Surface::setPixel(int x, int y, COLORREF colour)
{
    if (x < 0 || y < 0 || x >= d_width || y >= d_height) {
        return;
    }
    BYTE *r = row(y);
    if (d_bitCount <= 8) {
        int best = 0;
        for (int i = 1; i < int(d_colours.size()); ++i) {
            // The strict comparison keeps the lowest index when two entries are equally near.
            if (distance(d_colours[std::size_t(i)], colour)
                < distance(d_colours[std::size_t(best)], colour)) {
                best = i;
            }
        }
        if (d_bitCount == 1) {
            const BYTE bit = BYTE(0x80 >> (x % 8));
            // Neighbouring pixels share this byte, so only the pixel's own bit may change.
            r[x / 8]       = BYTE(best ? r[x / 8] | bit : r[x / 8] & ~bit);
        }
        else if (d_bitCount == 4) {
            const int shift = x % 2 ? 0 : 4;
            r[x / 2]        = BYTE((r[x / 2] & ~(0xF << shift)) | (best << shift));
        }
        else {
            r[x] = BYTE(best);
        }
        return;
    }
    const RGBQUAD q = quadOf(colour);
    switch (d_bitCount) {
      case 16: {
        const unsigned v = (unsigned(q.rgbRed >> 3) << 10) | (unsigned(q.rgbGreen >> 3) << 5)
                           | unsigned(q.rgbBlue >> 3);
        r[2 * x]     = BYTE(v);
        r[2 * x + 1] = BYTE(v >> 8);
      } break;
      case 24:
        r[3 * x]     = q.rgbBlue;
        r[3 * x + 1] = q.rgbGreen;
        r[3 * x + 2] = q.rgbRed;
        break;
      case 32:
        r[4 * x]     = q.rgbBlue;
        r[4 * x + 1] = q.rgbGreen;
        r[4 * x + 2] = q.rgbRed;
        r[4 * x + 3] = 0;
        break;
      default: break;
    }
}

void Surface::fill(const RECT &rect, COLORREF colour)
{
    // Right and bottom are exclusive. An empty or inverted rectangle, or one wholly outside,
    // leaves the loops with nothing to do.
    const int left   = std::max<int>(rect.left, 0);
    const int top    = std::max<int>(rect.top, 0);
    const int right  = std::min<int>(rect.right, d_width);
    const int bottom = std::min<int>(rect.bottom, d_height);
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            setPixel(x, y, colour);
        }
    }
}

void Surface::resize(int width, int height)
{
    if (width == d_width && height == d_height) {
        return;
    }
    Surface larger(width, height, d_bitCount, d_bottomUp);
    larger.d_colours = d_colours;
    const int rows   = std::min(height, d_height);
    const int bytes  = std::min(larger.d_stride, d_stride);
    for (int y = 0; y < rows; ++y) {
        // Whole stored rows are copied, up to the shorter stride; going from 40 to 80 pixels at 32
        // bits copies 160 bytes a row. Going through row() keeps the top-left corner in place for
        // bottom-up surfaces too.
        std::copy(row(y), row(y) + bytes, larger.row(y));
    }
    *this = std::move(larger);
}

void Surface::copyFrom(const Surface &source)
{
    // Indexed formats are left out because equal indices can mean different colours in two tables.
    // Equal width and depth give equal strides, and row() allows for differing row orders.
    if (source.d_bitCount == d_bitCount && d_bitCount > 8 && source.d_width == d_width) {
        const int rows = std::min(d_height, source.d_height);
        for (int y = 0; y < rows; ++y) {
            std::copy(source.row(y), source.row(y) + d_stride, row(y));
        }
        return;
    }
    for (int y = 0; y < d_height; ++y) {
        for (int x = 0; x < d_width; ++x) {
            setPixel(x, y, source.pixel(x, y));
        }
    }
}

Surface *windowSurface(HWND hwnd)
{
    RECT client;
    if (!GetClientRect(hwnd, &client)) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(surfaceLock());
    auto &surfaces = windowSurfaces();
    for (auto it = surfaces.begin(); it != surfaces.end();) {
        // erase() returns the next entry, so the iterator stays valid while dead windows are
        // dropped.
        it = IsWindow(it->first) ? std::next(it) : surfaces.erase(it);  // windows that went
    }
    std::unique_ptr<Surface> &surface = surfaces[hwnd];
    if (!surface) {
        surface = std::make_unique<Surface>(client.right, client.bottom, 32);
    }
    // Resizing assigns into the same object, so Surface pointers handed out earlier stay valid
    // while the window lives; pointers from bits() or row() do not survive a change of size.
    surface->resize(client.right, client.bottom);
    return surface.get();
}

Surface *screenSurface()
{
    int right = 0, bottom = 0;
    // Captures nothing so that it converts to a plain callback; the two maxima travel through the
    // LPARAM. Monitors spanning 0..1920 and 1920..3840 give a width of 3840.
    const auto collect = [](HMONITOR, HDC, LPRECT rect, LPARAM data) -> BOOL {
        int *extent = reinterpret_cast<int *>(data);
        extent[0]   = std::max<int>(extent[0], rect->right);
        extent[1]   = std::max<int>(extent[1], rect->bottom);
        return TRUE;
    };
    int extent[2] = {0, 0};
    EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(extent));
    right  = extent[0];
    bottom = extent[1];
    std::lock_guard<std::mutex> guard(surfaceLock());
    static Surface *s_screen = new Surface(right, bottom, 32);
    s_screen->resize(right, bottom);
    return s_screen;
}

COLORREF SurfaceTestHook::windowPixel(HWND hwnd, int x, int y)
{
    Surface *surface = windowSurface(hwnd);
    return surface ? surface->pixel(x, y) : 0;
}

COLORREF SurfaceTestHook::screenPixel(int x, int y)
{
    return screenSurface()->pixel(x, y);
}

bool Surface::fits(long long width, long long height, int bitCount)
{
    // Bounding the width first keeps the product below from overflowing, and a positive width
    // makes the stride at least 4, so the division is defined.
    if (width <= 0 || height <= 0 || bitCount <= 0 || bitCount > 32 || width > k_MAX_BYTES * 8) {
        return false;
    }
    const long long stride = (width * bitCount + 31) / 32 * 4;
    // Divides instead of multiplying, so a huge height cannot overflow. At 32 bits a width of 1024
    // has a stride of 4096 and allows up to 65536 rows.
    return height <= k_MAX_BYTES / stride;
}

}  // namespace wingdi
