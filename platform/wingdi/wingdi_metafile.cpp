/*
 * Records fills and stretched copies as enhanced metafile records, closes them into a complete
 * metafile, and plays such a metafile into a rectangle. While a DC is recording, `recordFill` and
 * `recordStretch` append to its byte buffer; `CloseEnhMetaFile` takes that buffer,
 * `finishMetafile` puts a header before it and an end record after it, and `SetEnhMetaFileBits`
 * makes the handle. `PlayEnhMetaFile` walks the records by their sizes and hands drawing to a
 * `Player`, whose `Mapping` scales from the frame to the target rectangle. Recorded coordinates
 * are pixels at 96 dots per inch, whereas the frame is in hundredths of a millimetre.
 */
#include <wingdi_metafile.h>

#include <wingdi_surface.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>

namespace wingdi {
namespace {

constexpr DWORD k_EMR_HEADER              = 1;
constexpr DWORD k_EMR_EOF                 = 14;
constexpr DWORD k_EMR_SELECTOBJECT        = 37;
constexpr DWORD k_EMR_CREATEBRUSHINDIRECT = 39;
constexpr DWORD k_EMR_DELETEOBJECT        = 40;
constexpr DWORD k_EMR_BITBLT              = 76;
constexpr DWORD k_EMR_STRETCHBLT          = 77;

// The top bit separates stock objects from slots made by records, so `WHITE_BRUSH`, which is 0, is
// written as 0x80000000 and cannot be taken for slot 0.
constexpr DWORD k_STOCK_OBJECT = 0x80000000;  // an index naming a stock object
constexpr DWORD k_PATCOPY      = 0x00F00021;
constexpr DWORD k_BLACKNESS    = 0x00000042;
constexpr DWORD k_WHITENESS    = 0x00FF0062;
constexpr DWORD k_SRCCOPY      = 0x00CC0020;

// This and the next two structs are copied to and from the records byte by byte, so the order and
// width of their fields are the stored format.
struct EmrObject {  // EMR_SELECTOBJECT, EMR_DELETEOBJECT
    DWORD type;
    DWORD size;
    DWORD index;
};

struct EmrCreateBrush {
    DWORD    type;
    DWORD    size;
    // The slot that later select and delete records refer to.
    DWORD    index;
    DWORD    style;  // BS_SOLID, 0
    COLORREF colour;
    DWORD    hatch;
};

// EMR_STRETCHBLT; an EMR_BITBLT is the same without the source size.
struct EmrBlt {
    DWORD    type;
    DWORD    size;
    // The area drawn, with right and bottom inclusive, unlike a `RECT`. Playback does not read it.
    LONG     bounds[4];
    LONG     x;
    LONG     y;
    LONG     width;
    LONG     height;
    DWORD    rop;
    LONG     sourceX;
    LONG     sourceY;
    FLOAT    sourceTransform[6];
    COLORREF sourceBackground;
    DWORD    sourceUsage;
    // Both offsets count from the start of the record, not of the metafile. A `bitmapInfoSize` of
    // 0 marks a record without a source bitmap.
    DWORD    bitmapInfoOffset;
    DWORD    bitmapInfoSize;
    DWORD    bitsOffset;
    DWORD    bitsSize;
    // These last two fields take 8 bytes; without them the record has the 100 bytes of an
    // `EMR_BITBLT`, so they have to stay at the end.
    LONG     sourceWidth;
    LONG     sourceHeight;
};
static_assert(sizeof(EmrBlt) == 108, "the stretch record's layout");
constexpr std::size_t k_BITBLT_SIZE = 100;

// Hundredths of a millimetre in pixels at 96 dots per inch, to the
// nearest pixel.
long long pixelsOf(LONG hundredths)
{
    // 2540 hundredths are one inch, or 96 pixels; 1000 give 37.8, which becomes 38.
    return std::llround(double(hundredths) * 96 / 2540);
}

// `size` may be smaller than the struct to write only its leading part, as `recordFill` does for
// an `EMR_BITBLT`. It must never exceed `sizeof(RECORD)`, since the bytes are read straight from
// `record`.
template <class RECORD>
void append(std::vector<BYTE> *records, const RECORD &record, std::size_t size = sizeof(RECORD))
{
    const BYTE *bytes = reinterpret_cast<const BYTE *>(&record);
    records->insert(records->end(), bytes, bytes + size);
}

EmrBlt bltRecord(DWORD type, const RECT &target, DWORD rop)
{
    EmrBlt record{};
    record.type      = type;
    // The stored size must equal the number of bytes appended, because readers step from record to
    // record by it. A record that carries a bitmap gets a larger size afterwards.
    record.size      = type == k_EMR_BITBLT ? DWORD(k_BITBLT_SIZE) : DWORD(sizeof record);
    record.bounds[0] = target.left;
    record.bounds[1] = target.top;
    // A `RECT` ends one past its last pixel, so a target from 10 to 20 has bounds 10 to 19.
    record.bounds[2] = target.right - 1;
    record.bounds[3] = target.bottom - 1;
    record.x         = target.left;
    record.y         = target.top;
    record.width     = target.right - target.left;
    record.height    = target.bottom - target.top;
    record.rop       = rop;
    // Elements 0 and 3 are the two scale factors; with the rest 0 this is the identity transform.
    record.sourceTransform[0] = 1;
    record.sourceTransform[3] = 1;
    return record;
}

// Where the frame of a metafile lands in the rectangle it is played into.
class Mapping {
  public:
    Mapping(const EmfHeader &header, const RECT &target)
    : d_target(target)
    {
        // The frame is in hundredths of a millimetre; records are in pixels
        // at 96 dots per inch.
        d_left   = pixels(header.frame[0]);
        d_top    = pixels(header.frame[1]);
        // The extent is the difference of the two rounded edges, not a rounded width, so the
        // frame's right edge maps exactly onto the target's right edge.
        d_width  = pixels(header.frame[2]) - d_left;
        d_height = pixels(header.frame[3]) - d_top;
    }

    long x(long value) const
    {
        return map(value, d_left, d_width, d_target.left, d_target.right);
    }

    long y(long value) const
    {
        return map(value, d_top, d_height, d_target.top, d_target.bottom);
    }

  private:
    static long long pixels(LONG hundredths) { return pixelsOf(hundredths); }

    // Scales linearly from the frame to `low`..`high`. With a frame of 0 to 96 pixels and a target
    // of 100 to 148, the value 48 becomes 100 + 48 * 48 / 96 = 124. A target whose `high` is below
    // its `low` mirrors the picture.
    static long map(long value, long long origin, long long extent, long low, long high)
    {
        // A frame without extent gives no scale and would divide by zero, so records are only
        // shifted by the target's corner.
        if (extent <= 0) {
            return clampLong((__int128)low + value);
        }
        // Both factors can need more than 32 bits, so their product may not fit 64. Multiplying
        // before dividing keeps the fraction until the end.
        const __int128 scaled = ((__int128)value - origin) * ((__int128)high - low) / extent;
        return clampLong(low + scaled);
    }

    static long clampLong(__int128 value)
    {
        // Far outside any surface either way; keeps later sums in range.
        return long(std::clamp<__int128>(value, -(__int128(1) << 40), __int128(1) << 40));
    }

    RECT      d_target;
    long long d_left;
    long long d_top;
    long long d_width;
    long long d_height;
};

// The state of one play: the brushes the records made and the one in use.
struct Player {
    Surface                  *target;
    Mapping                   mapping;
    // Keyed by the slot in the create record; creating a slot again replaces its colour.
    std::map<DWORD, COLORREF> brushes;
    // White, the brush a device context starts with, until a record selects another. The colour is
    // held by value, so deleting the slot it came from does not change it.
    COLORREF                  brush = RGB(255, 255, 255);

    void fill(const EmrBlt &record, COLORREF colour) const
    {
        const long left   = mapping.x(record.x);
        const long top    = mapping.y(record.y);
        // The far edge is mapped by itself instead of scaling the width, so two fills that share
        // an edge still share it after rounding. The sum is made in `long` because the two 32-bit
        // fields can exceed their own range.
        const long right  = mapping.x(long(record.x) + record.width);
        const long bottom = mapping.y(long(record.y) + record.height);
        // Ordering the edges lets a mirrored target fill the same area. Clamping comes before the
        // narrowing to `LONG`; an area wholly left of the surface collapses to -1..-1, which is
        // empty.
        const RECT area   = {LONG(std::clamp(std::min(left, right), -1L, long(target->width()))),
                             LONG(std::clamp(std::min(top, bottom), -1L, long(target->height()))),
                             LONG(std::clamp(std::max(left, right), -1L, long(target->width()))),
                             LONG(std::clamp(std::max(top, bottom), -1L, long(target->height())))};
        target->fill(area, colour);
    }

    bool blt(const BYTE *bytes, DWORD size, DWORD type);
};

// Plays one bit-block record of `size` bytes. False means the record is malformed and ends the
// playback; an operation that is not drawn still returns true, so the records after it are played.
bool Player::blt(const BYTE *bytes, DWORD size, DWORD type)
{
    EmrBlt record{};
    const std::size_t fixed = type == k_EMR_BITBLT ? k_BITBLT_SIZE : sizeof record;
    if (size < fixed) {
        return false;
    }
    std::memcpy(&record, bytes, fixed);
    if (type == k_EMR_BITBLT) {
        // An `EMR_BITBLT` stores no source size, so the source part is as large as the recorded,
        // still unscaled, destination.
        record.sourceWidth  = record.width;
        record.sourceHeight = record.height;
    }
    if (record.bitmapInfoSize == 0) {  // a pattern, no source
        // These operations need no source; any other raster operation without one draws nothing.
        switch (record.rop) {
          case k_PATCOPY: fill(record, brush); break;
          case k_BLACKNESS: fill(record, 0); break;
          case k_WHITENESS: fill(record, RGB(255, 255, 255)); break;
          default: break;
        }
        return true;
    }
    // The carried bitmap: a 32-bit BI_RGB header and its bits, both inside
    // the record.
    BITMAPINFOHEADER header{};
    // Each offset is checked against `size` first, so the subtraction cannot wrap. Adding offset
    // and length instead could wrap in 32 bits and let a huge offset pass.
    if (record.bitmapInfoSize < sizeof header || record.bitmapInfoOffset > size
        || size - record.bitmapInfoOffset < record.bitmapInfoSize || record.bitsOffset > size
        || size - record.bitsOffset < record.bitsSize) {
        return false;
    }
    // Copied out because the offset comes from the record and need not be aligned for the struct.
    std::memcpy(&header, bytes + record.bitmapInfoOffset, sizeof header);
    const long long width  = header.biWidth;
    // Negated in 64 bits, since the lowest 32-bit height has no positive counterpart in 32 bits.
    const long long height = header.biHeight < 0 ? -(long long)header.biHeight : header.biHeight;
    // Dividing the byte count shows whether the pixels fit: 10 x 5 needs 200 bytes, and 200 / 4 /
    // 5 = 10 lets it pass, while 199 bytes give 9 and are refused. The positive height is tested
    // first, so the division never sees 0.
    if (header.biBitCount != 32 || header.biCompression != BI_RGB || width <= 0 || height <= 0
        || width > (long long)record.bitsSize / 4 / height) {  // no product that overflows
        return false;
    }
    if (record.rop != k_SRCCOPY) {
        return true;  // the layer copies only
    }
    // A positive height means bottom-up rows; the surface is told so, because the bits are copied
    // in stored order.
    Surface source(int(width), int(height), 32, header.biHeight > 0);
    std::memcpy(source.bits(), bytes + record.bitsOffset, source.size());
    const long left   = mapping.x(record.x);
    const long top    = mapping.y(record.y);
    const long right  = mapping.x(long(record.x) + record.width);
    const long bottom = mapping.y(long(record.y) + record.height);
    stretchPixels(target, left, top, right - left, bottom - top, source, record.sourceX,
                  record.sourceY, record.sourceWidth, record.sourceHeight);
    return true;
}

}  // close unnamed namespace

// Writes a fill as five records: create the brush in slot 1, select it, paint, select the stock
// white brush, delete slot 1. Freeing the slot each time lets every fill use the same one, on
// which the handle count in `finishMetafile` relies. False when the DC is not recording, and then
// nothing is written.
bool recordFill(HDC hdc, const RECT &rect, COLORREF colour)
{
    std::vector<BYTE> *records = recordingOf(hdc);
    if (!records) {
        return false;
    }
    append(records, EmrCreateBrush{k_EMR_CREATEBRUSHINDIRECT, sizeof(EmrCreateBrush), 1, 0,
                                   colour, 0});
    append(records, EmrObject{k_EMR_SELECTOBJECT, sizeof(EmrObject), 1});
    // Only the first 100 bytes go out, matching the size `bltRecord` stored for this type.
    append(records, bltRecord(k_EMR_BITBLT, rect, k_PATCOPY), k_BITBLT_SIZE);
    // The brush is deselected before it is deleted, as GDI expects for an object in use.
    append(records, EmrObject{k_EMR_SELECTOBJECT, sizeof(EmrObject),
                              k_STOCK_OBJECT | DWORD(WHITE_BRUSH)});
    append(records, EmrObject{k_EMR_DELETEOBJECT, sizeof(EmrObject), 1});
    return true;
}

bool recordStretch(HDC            hdc,
                   int            x,
                   int            y,
                   int            width,
                   int            height,
                   const Surface &source,
                   int            sourceX,
                   int            sourceY,
                   int            sourceWidth,
                   int            sourceHeight)
{
    std::vector<BYTE> *records = recordingOf(hdc);
    // All checks come before the first append, so a refused call leaves the recording as it was.
    if (!records || width <= 0 || height <= 0 || !Surface::fits(sourceWidth, sourceHeight, 32)) {
        return false;
    }
    // The source part as a top-down 32-bit DIB.
    Surface part(sourceWidth, sourceHeight, 32);
    // Going through `pixel` and `setPixel` turns a source of another depth into 32 bits, the only
    // depth `Player::blt` accepts.
    for (int row = 0; row < sourceHeight; ++row) {
        for (int column = 0; column < sourceWidth; ++column) {
            part.setPixel(column, row, source.pixel(sourceX + column, sourceY + row));
        }
    }
    BITMAPINFOHEADER header{};
    header.biSize        = sizeof header;
    header.biWidth       = sourceWidth;
    header.biHeight      = -sourceHeight;
    header.biPlanes      = 1;
    header.biBitCount    = 32;
    header.biCompression = BI_RGB;
    header.biSizeImage   = DWORD(part.size());

    // `sourceX` and `sourceY` stay 0 in the record, because the bitmap it carries holds just the
    // part that was asked for.
    EmrBlt record = bltRecord(k_EMR_STRETCHBLT, RECT{x, y, x + width, y + height}, k_SRCCOPY);
    record.bitmapInfoOffset = sizeof record;
    record.bitmapInfoSize   = sizeof header;
    // The header sits at 108 and the bits at 108 + 40 = 148. A 2 x 2 part adds 16 bytes, so the
    // whole record is 164 long, a multiple of 4 as playback demands.
    record.bitsOffset       = DWORD(sizeof record + sizeof header);
    record.bitsSize         = DWORD(part.size());
    record.sourceWidth      = sourceWidth;
    record.sourceHeight     = sourceHeight;
    record.size             = DWORD(record.bitsOffset + part.size());
    // Record, header, bits: the order has to agree with the offsets set above, and the record must
    // be complete before it is copied.
    append(records, record);
    append(records, header);
    records->insert(records->end(), part.bits(), part.bits() + part.size());
    return true;
}

std::vector<BYTE> finishMetafile(const RECT &frame, const std::vector<BYTE> &records)
{
    // Type, size, no palette entries, their offset, and the record's size once more as its last
    // field.
    const DWORD end[5] = {k_EMR_EOF, 20, 0, 16, 20};
    EmfHeader   header{};
    header.type      = k_EMR_HEADER;
    header.size      = sizeof header;
    header.bounds[0] = LONG(pixelsOf(frame.left));
    header.bounds[1] = LONG(pixelsOf(frame.top));
    header.bounds[2] = LONG(pixelsOf(frame.right));
    header.bounds[3] = LONG(pixelsOf(frame.bottom));
    header.frame[0]  = frame.left;
    header.frame[1]  = frame.top;
    header.frame[2]  = frame.right;
    header.frame[3]  = frame.bottom;
    header.signature = k_EMF_SIGNATURE;
    header.version   = 0x10000;
    header.bytes     = DWORD(sizeof header + records.size() + sizeof end);
    header.handles   = 2;  // slot 0 and the one brush a fill makes
    std::vector<BYTE> bytes(sizeof header);
    // Starts at 2 for the header and the end record, which are not in `records`. A recording of
    // one fill gives 2 + 5 = 7.
    DWORD             count = 2;
    // Steps by the size stored 4 bytes into each record. Every append must therefore store its
    // true size; a size of 0 would keep this loop from advancing.
    for (std::size_t at = 0; at + 8 <= records.size();) {
        DWORD size;
        std::memcpy(&size, records.data() + at + 4, sizeof size);
        at += size;
        ++count;
    }
    header.records = count;
    std::memcpy(bytes.data(), &header, sizeof header);
    bytes.insert(bytes.end(), records.begin(), records.end());
    const BYTE *tail = reinterpret_cast<const BYTE *>(end);
    bytes.insert(bytes.end(), tail, tail + sizeof end);
    return bytes;
}

// Copies by nearest pixel without blending: each target pixel inside the rectangle takes one
// source pixel. Stretching 2 columns to 4 reads the source columns 0, 0, 1, 1. Target pixels whose
// source lies outside `source` keep their colour.
void stretchPixels(Surface       *target,
                   long           x,
                   long           y,
                   long           width,
                   long           height,
                   const Surface &source,
                   long           sourceX,
                   long           sourceY,
                   long           sourceWidth,
                   long           sourceHeight)
{
    // Also keeps the divisions below from dividing by zero, for instance when a small record is
    // scaled down to no width.
    if (width <= 0 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0) {
        return;
    }
    // The loops run over the visible part only, so their length depends on the surface and not on
    // how far the rectangle reaches beyond it.
    const long firstColumn = std::max(0L, x);
    const long endColumn   = std::min(long(target->width()), x + width);
    const long firstRow    = std::max(0L, y);
    const long endRow      = std::min(long(target->height()), y + height);
    if (firstColumn >= endColumn || firstRow >= endRow) {
        return;
    }
    // Read first, then write: a surface may be copied onto itself.
    struct Pixel {
        int      x;
        int      y;
        COLORREF colour;
    };
    std::vector<Pixel> pixels;
    for (long row = firstRow; row < endRow; ++row) {
        // `row - y` still counts from the unclipped top, so cutting off rows does not shift the
        // picture. It is never negative here, hence the division rounds down.
        const long long fromY = sourceY + (long long)(row - y) * sourceHeight / height;
        if (fromY < 0 || fromY >= source.height()) {
            continue;
        }
        for (long column = firstColumn; column < endColumn; ++column) {
            const long long fromX = sourceX + (long long)(column - x) * sourceWidth / width;
            if (fromX >= 0 && fromX < source.width()) {
                pixels.push_back({int(column), int(row), source.pixel(int(fromX), int(fromY))});
            }
        }
    }
    for (const Pixel &pixel : pixels) {
        target->setPixel(pixel.x, pixel.y, pixel.colour);
    }
}

}  // namespace wingdi

// Draws as it reads, so when a malformed record makes it return FALSE, the records before it have
// already been drawn.
BOOL PlayEnhMetaFile(HDC hdc, HENHMETAFILE hmf, const RECT *lprect)
{
    const wingdi::GdiObject *object = wingdi::objectOf(hmf);
    if (!lprect || !object || object->type != OBJ_ENHMETAFILE
        || !wingdi::dcObjectType(hdc)) {
        return FALSE;
    }
    const std::vector<BYTE> &bytes = object->metafile;
    wingdi::EmfHeader        header;
    std::memcpy(&header, bytes.data(), sizeof header);  // checked when the metafile was made
    wingdi::Surface *target = wingdi::drawingSurface(hdc);
    // A DC without a surface to draw on counts as success, and the records are not looked at.
    if (!target) {
        return TRUE;
    }
    wingdi::Player player{target, wingdi::Mapping(header, *lprect), {}};
    // The header is itself the first record; its stored size leads to the second.
    for (std::size_t at = header.size; at < bytes.size();) {
        DWORD record[2];
        if (bytes.size() - at < sizeof record) {
            return FALSE;
        }
        std::memcpy(record, bytes.data() + at, sizeof record);
        const DWORD type = record[0];
        const DWORD size = record[1];
        // A size of at least 8 makes the loop advance, the multiple of 4 keeps records aligned,
        // and the last test keeps the record inside the metafile, on which the reads by `size`
        // below depend.
        if (size < sizeof record || size % 4 != 0 || size > bytes.size() - at) {
            return FALSE;
        }
        const BYTE *data = bytes.data() + at;
        switch (type) {
          // Ends the playback; bytes after the end record are ignored.
          case wingdi::k_EMR_EOF: return TRUE;
          case wingdi::k_EMR_CREATEBRUSHINDIRECT: {
            wingdi::EmrCreateBrush brush;
            // The general check promised only 8 bytes, so each kind of record tests for its own
            // struct before copying it.
            if (size < sizeof brush) {
                return FALSE;
            }
            std::memcpy(&brush, data, sizeof brush);
            player.brushes[brush.index] = brush.colour;
          } break;
          case wingdi::k_EMR_SELECTOBJECT:
          case wingdi::k_EMR_DELETEOBJECT: {
            wingdi::EmrObject use;
            if (size < sizeof use) {
                return FALSE;
            }
            std::memcpy(&use, data, sizeof use);
            if (type == wingdi::k_EMR_DELETEOBJECT) {
                player.brushes.erase(use.index);
            }
            else if (use.index == (wingdi::k_STOCK_OBJECT | DWORD(WHITE_BRUSH))) {
                player.brush = RGB(255, 255, 255);
            }
            else if (use.index == (wingdi::k_STOCK_OBJECT | DWORD(BLACK_BRUSH))) {
                player.brush = 0;
            }
            else if (auto found = player.brushes.find(use.index); found != player.brushes.end()) {
                // An index that names neither a known stock brush nor a live slot falls through
                // all the branches and leaves the current brush in use.
                player.brush = found->second;
            }
          } break;
          case wingdi::k_EMR_BITBLT:
          case wingdi::k_EMR_STRETCHBLT:
            if (!player.blt(data, size, type)) {
                return FALSE;
            }
            break;
          default: break;  // not drawn by the layer
        }
        at += size;
    }
    // Running out of records without an end record is accepted too.
    return TRUE;
}

HENHMETAFILE__ *CloseEnhMetaFile(HDC hdc)
{
    RECT              frame;
    std::vector<BYTE> records;
    // False when there is no recording to take from this DC; no metafile is made then.
    if (!wingdi::takeRecording(hdc, &frame, &records)) {
        return nullptr;
    }
    const std::vector<BYTE> bytes = wingdi::finishMetafile(frame, records);
    // Goes through the public call, so a recorded metafile is made in the same way as one from a
    // caller's bytes.
    return SetEnhMetaFileBits(UINT(bytes.size()), bytes.data());
}
