/*
 * Keeps a BITMAPINFO in one vector of 32-bit words and converts it to and from script objects.
 * Filling it from a header fixes the buffer's size, and the accessors then hand out typed pointers
 * into that buffer, choosing between colour table and masks by asking BitmapInfoUtil about the
 * stored header. Reading parses the header, then the colours or masks into temporaries, and fills
 * the value last, so a failed read leaves it empty. Writing builds the same shape from a filled
 * value. Some helpers report errors by throwing through the reader, others by leaving an error in
 * the result and returning false.
 */
#include <vusa_gdibitmapinfo.h>

#include <vusa_gdistructutil.h>

#include <vusm_win32conversion.h>

#include <vusu_bitmapinfoutil.h>

#include <zuku_callutil.h>
#include <zuku_reader.h>

#include <meft_datumconversionutil.h>
#include <meft_objectpath.h>
#include <meft_usertypenamer.h>

#include <mefs_memoutstream.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datumconvertutil.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <algorithm>
#include <cstring>

namespace vusa {
namespace {

// 40 bytes over 4 gives 10 words, the offset in the buffer at which the colours or masks start.
constexpr std::size_t k_HEADER_WORDS = sizeof(BITMAPINFOHEADER) / sizeof(std::uint32_t);
constexpr std::size_t k_NUM_MASKS    = 3;

// The header's keys, in the order they are read and written.
constexpr const char *k_HEADER_KEYS[] = {
    "width",           "height",          "planes",           "bitCount",
    "compression",     "imageSize",       "xPixelsPerMeter",  "yPixelsPerMeter",
    "usedColorIndices", "requiredColorIndices"};

// The masks as scripts get them, keys in their byte order (the order of
// a key-sorted map), with their slot.
struct MaskKey {
    const char *key;
    // Index into the three masks as the system stores them: red, green, blue.
    int         slot;
};
constexpr MaskKey k_MASKS_WRITTEN[] = {{"blue", 2}, {"green", 1}, {"red", 0}};
// The reading order decides which error is reported when several masks are bad: red comes first.
constexpr MaskKey k_MASKS_READ[]    = {{"red", 0}, {"green", 1}, {"blue", 2}};

// Signals failure by throwing from the reader, so it has to run inside GdiStructUtil::read, as
// both callers do, for the error to end up in the result.
void readHeaderFrom(const zuku::Reader &reader, BITMAPINFOHEADER *out)
{
    GdiStructUtil::requireObject(reader);
    int values[10];
    // All ten values are converted before the output is touched, so a bad key leaves the caller's
    // header as it was.
    for (int i = 0; i < 10; ++i) {
        const zuku::Reader key = reader.property(k_HEADER_KEYS[i]);
        // A nonzero return means that the value did not convert.
        if (kemd::DatumConvertUtil::toInt(&values[i], key.value())) {
            key.throwExpected("int");
        }
    }
    *out                 = BITMAPINFOHEADER{};
    out->biSize          = sizeof(BITMAPINFOHEADER);
    out->biWidth         = values[0];
    out->biHeight        = values[1];
    // Narrowing keeps the low 16 bits without an error: 65537 planes are stored as 1.
    out->biPlanes        = WORD(values[2]);
    out->biBitCount      = WORD(values[3]);
    // A negative int wraps to its unsigned counterpart, so -1 is stored as 4294967295.
    out->biCompression   = DWORD(values[4]);
    out->biSizeImage     = DWORD(values[5]);
    out->biXPelsPerMeter = values[6];
    out->biYPelsPerMeter = values[7];
    out->biClrUsed       = DWORD(values[8]);
    out->biClrImportant  = DWORD(values[9]);
}

// Reads the colour table `reader` of exactly `expected` entries into
// `*colors`, growing it as entries are read (a length an object claims
// reserves nothing).  False with the error in `*result` on failure.
bool readColors(kemd::ManagedDatum        *result,
                std::pmr::vector<RGBQUAD> *colors,
                const zuku::Reader        &reader,
                std::size_t                expected)
{
    const int length = reader.length();  // "Expected: array" for anything else
    // The match is exact: for an 8-bit header both 255 and 257 entries are refused. A negative
    // length would become a huge unsigned number and fail as well.
    if (std::size_t(length) != expected) {
        mefs::MemOutStream text(reader.allocator());
        text << "Type Error: expected array of length " << expected
             << "but received array of length " << length << " from ";
        (reader.path() ? reader.path() : meft::ObjectPath::processRoot())->print(text);
        zuku::CallUtil::setUnspecifiedError(result, text.str());
        return false;
    }
    for (int i = 0; i < length; ++i) {
        const zuku::Reader element = reader.element(i);
        // Starting from zero means that any byte readColor leaves alone, such as the reserved one,
        // is 0 in the table.
        RGBQUAD            color{};
        vusm::Win32Conversion::readColor(result, &color, element.value(), element.path());
        // readColor reports through the result rather than by its return value, so each entry is
        // checked before it is stored. Entries already appended stay in the vector, which the
        // caller drops on failure.
        if (GdiStructUtil::failed(*result)) {
            return false;
        }
        colors->push_back(color);
    }
    return true;
}

// A value that is not an object throws; a mask that does not convert returns false with the error
// in the result. Masks read before the failure are already stored, so the array is usable only
// after true.
bool readMasks(kemd::ManagedDatum *result, DWORD *masks, const zuku::Reader &reader)
{
    GdiStructUtil::requireObject(reader);
    for (const MaskKey &mask : k_MASKS_READ) {
        const zuku::Reader key    = reader.property(mask.key);
        unsigned long      number = 0;
        meft::DatumConversionUtil::toUnsignedLong(result, &number, key.value(), key.path(),
                                                  GdiStructUtil::typeNamer());
        if (GdiStructUtil::failed(*result)) {
            return false;
        }
        masks[mask.slot] = DWORD(number);
    }
    return true;
}

// The values must stand in the order of k_HEADER_KEYS, since the loop pairs them with their keys
// by index alone. The DWORD fields go through unsignedValue because a plain integer would turn
// counts above 2147483647 negative.
kemd::Datum headerMap(const BITMAPINFOHEADER &header, kyrma::Allocator *allocator)
{
    const kemd::Datum values[10] = {
        kemd::Datum::createInteger(header.biWidth),
        kemd::Datum::createInteger(header.biHeight),
        kemd::Datum::createInteger(header.biPlanes),
        kemd::Datum::createInteger(header.biBitCount),
        GdiStructUtil::unsignedValue(header.biCompression, allocator),
        GdiStructUtil::unsignedValue(header.biSizeImage, allocator),
        kemd::Datum::createInteger(header.biXPelsPerMeter),
        kemd::Datum::createInteger(header.biYPelsPerMeter),
        GdiStructUtil::unsignedValue(header.biClrUsed, allocator),
        GdiStructUtil::unsignedValue(header.biClrImportant, allocator)};
    kemd::DatumMapBuilder builder(10, allocator);
    for (int i = 0; i < 10; ++i) {
        builder.pushBack(k_HEADER_KEYS[i], values[i]);
    }
    return builder.commit();
}

kemd::Datum colorArray(const RGBQUAD *begin, const RGBQUAD *end, kyrma::Allocator *allocator)
{
    kemd::DatumArrayBuilder builder(int(end - begin), allocator);
    for (const RGBQUAD *color = begin; color != end; ++color) {
        kemd::ManagedDatum entry(allocator);
        vusm::Win32Conversion::writeColor(&entry, *color);
        // Takes the colour out of the temporary before that goes out of scope, so the array holds
        // it from here on.
        const kemd::Datum value = entry.release();
        builder.append(&value, 1);
    }
    return builder.commit();
}

kemd::Datum maskMap(const DWORD *masks, kyrma::Allocator *allocator)
{
    kemd::DatumMapBuilder builder(3, allocator);
    for (const MaskKey &mask : k_MASKS_WRITTEN) {
        // The keys go out as blue, green, red while the slots run 2, 1, 0, so each name still gets
        // its own mask.
        builder.pushBack(mask.key, GdiStructUtil::unsignedValue(masks[mask.slot], allocator));
    }
    return builder.commit();
}

}  // close unnamed namespace

Gdi::BitmapInfo::BitmapInfo(kyrma::Allocator *basicAllocator)
: d_buffer(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

// The copy does not inherit the original's allocator: with none given it uses the default one, so
// a copy of a value held in an arena can outlive that arena.
Gdi::BitmapInfo::BitmapInfo(const BitmapInfo &original, kyrma::Allocator *basicAllocator)
: d_buffer(original.d_buffer, kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

// Sizing the buffer, checking the script array's length and finding the table's end all use this
// count, so a change here moves all three together.
std::size_t Gdi::BitmapInfo::numColors(const BITMAPINFOHEADER &header)
{
    // biClrUsed counts unsigned: the utility's int would turn the largest
    // counts negative.
    return header.biBitCount == 24 ? std::size_t(header.biClrUsed)
                                   : std::size_t(vusu::BitmapInfoUtil::numColors(header));
}

void Gdi::BitmapInfo::fill(const BITMAPINFOHEADER &header)
{
    KYRS_ASSERT(d_buffer.empty());
    // Where the assertion does nothing, a second fill is ignored and the first header and its data
    // stay in place.
    if (!d_buffer.empty()) {
        return;
    }
    // A mask and an RGBQUAD both take 4 bytes, so either count is also a count of words. A 4-bit
    // header gives 10 + 16 = 26 words, or 104 bytes; one with masks gives 10 + 3 = 13 words, or 52
    // bytes.
    const std::size_t rest =
        vusu::BitmapInfoUtil::requiresMasks(header) ? k_NUM_MASKS : numColors(header);
    d_buffer.assign(k_HEADER_WORDS + rest, 0);
    std::memcpy(d_buffer.data(), &header, sizeof header);
}

BITMAPINFOHEADER &Gdi::BitmapInfo::header()
{
    return const_cast<BITMAPINFOHEADER &>(static_cast<const BitmapInfo *>(this)->header());
}

const BITMAPINFOHEADER &Gdi::BitmapInfo::header() const
{
    static const BITMAPINFOHEADER s_none{};
    KYRS_ASSERT(!d_buffer.empty());
    return d_buffer.empty() ? s_none
                            : *reinterpret_cast<const BITMAPINFOHEADER *>(d_buffer.data());
}

BITMAPINFO *Gdi::BitmapInfo::info()
{
    return const_cast<BITMAPINFO *>(static_cast<const BitmapInfo *>(this)->info());
}

// The pointer leads into the vector's own memory, so it is valid only until the value is destroyed
// or assigned to.
const BITMAPINFO *Gdi::BitmapInfo::info() const
{
    KYRS_ASSERT(!d_buffer.empty());
    return d_buffer.empty() ? nullptr : reinterpret_cast<const BITMAPINFO *>(d_buffer.data());
}

RGBQUAD *Gdi::BitmapInfo::colorsBegin()
{
    return const_cast<RGBQUAD *>(static_cast<const BitmapInfo *>(this)->colorsBegin());
}

RGBQUAD *Gdi::BitmapInfo::colorsEnd()
{
    return const_cast<RGBQUAD *>(static_cast<const BitmapInfo *>(this)->colorsEnd());
}

const RGBQUAD *Gdi::BitmapInfo::colorsBegin() const
{
    KYRS_ASSERT(!d_buffer.empty());
    if (d_buffer.empty()) {
        return nullptr;
    }
    // The name serves only the assertion below, hence the attribute for builds in which that
    // expands to nothing.
    [[maybe_unused]] const BITMAPINFOHEADER &header = this->header();
    KYRS_ASSERT(vusu::BitmapInfoUtil::requiresColorsArray(header));
    return reinterpret_cast<const RGBQUAD *>(d_buffer.data() + k_HEADER_WORDS);
}

const RGBQUAD *Gdi::BitmapInfo::colorsEnd() const
{
    const RGBQUAD *begin = colorsBegin();
    // With masks, the words after the header are not colours, so the range is closed at its start;
    // the null start of an empty value is passed on the same way.
    if (!begin || vusu::BitmapInfoUtil::requiresMasks(header())) {
        return begin;
    }
    return begin + numColors(header());
}

DWORD *Gdi::BitmapInfo::masks()
{
    return const_cast<DWORD *>(static_cast<const BitmapInfo *>(this)->masks());
}

const DWORD *Gdi::BitmapInfo::masks() const
{
    KYRS_ASSERT(!d_buffer.empty());
    if (d_buffer.empty()) {
        return nullptr;
    }
    const BITMAPINFOHEADER &header = this->header();
    KYRS_ASSERT(vusu::BitmapInfoUtil::requiresMasks(header));
    // The condition is tested again outside the assertion, so a header without masks gives null
    // instead of a pointer to colours or past the buffer's end.
    return vusu::BitmapInfoUtil::requiresMasks(header) ? d_buffer.data() + k_HEADER_WORDS
                                                       : nullptr;
}

void Gdi::BitmapInfo::readHeader(kemd::ManagedDatum     *result,
                                 BITMAPINFOHEADER       *out,
                                 const kemd::Datum      &value,
                                 const meft::ObjectPath *path)
{
    GdiStructUtil::read(result, value, path,
                        [out](const zuku::Reader &reader) { readHeaderFrom(reader, out); });
}

kemd::ManagedDatum *Gdi::BitmapInfo::writeHeader(kemd::ManagedDatum     *result,
                                                 const BITMAPINFOHEADER &header)
{
    result->adopt(headerMap(header, result->allocator()));
    return result;
}

void Gdi::BitmapInfo::read(kemd::ManagedDatum     *result,
                           BitmapInfo             *out,
                           const kemd::Datum      &value,
                           const meft::ObjectPath *path)
{
    // The result is captured too, because readColors and readMasks leave their errors in it
    // directly; the early returns below leave only this lambda.
    GdiStructUtil::read(result, value, path, [result, out](const zuku::Reader &reader) {
        BITMAPINFOHEADER header;
        // A missing "header" fails inside this call with the path ending in .header, before any
        // colours are looked at.
        readHeaderFrom(reader.property("header"), &header);
        // The colours or masks are read first: the buffer is sized only
        // once they are known to be there.
        std::pmr::vector<RGBQUAD> colors(reader.allocator());
        DWORD                     masks[k_NUM_MASKS] = {};
        if (vusu::BitmapInfoUtil::requiresColorsArray(header)) {
            if (!readColors(result, &colors, reader.property("colors"), numColors(header))) {
                return;
            }
        }
        else if (vusu::BitmapInfoUtil::requiresMasks(header)) {
            if (!readMasks(result, masks, reader.property("masks"))) {
                return;
            }
        }
        // Nothing after this point reports an error, which is why the fill waits until here. It
        // needs an empty value, so the caller must pass one that was never filled.
        out->fill(header);
        // The vector has exactly numColors entries, the count that fill has just sized the table
        // for, so the copy fits. It is empty when there is no table or the table has no entries,
        // and then colorsBegin is not called.
        if (!colors.empty()) {
            std::copy(colors.begin(), colors.end(), out->colorsBegin());
        }
        else if (vusu::BitmapInfoUtil::requiresMasks(header)) {
            std::copy(masks, masks + k_NUM_MASKS, out->masks());
        }
    });
}

kemd::ManagedDatum *Gdi::BitmapInfo::write(kemd::ManagedDatum *result, const BitmapInfo &info)
{
    kyrma::Allocator       *allocator = result->allocator();
    // Needs a filled value, since the header stored in it decides which second key is written.
    const BITMAPINFOHEADER &header    = info.header();
    // Two entries at most, as a value has colours or masks but not both; with neither, the map
    // holds the header alone.
    kemd::DatumMapBuilder   builder(2, allocator);
    builder.pushBack("header", headerMap(header, allocator));
    if (vusu::BitmapInfoUtil::requiresColorsArray(header)) {
        builder.pushBack("colors", colorArray(info.colorsBegin(), info.colorsEnd(), allocator));
    }
    else if (vusu::BitmapInfoUtil::requiresMasks(header)) {
        builder.pushBack("masks", maskMap(info.masks(), allocator));
    }
    // The result is replaced only once the whole map is built.
    result->adopt(builder.commit());
    return result;
}

}  // namespace vusa
