/*
 * Converts script objects to DEVMODEW structures and back, driven in both directions by one table
 * that ties each key to a field offset, a type and a dmFields bit. Reading refuses keys that
 * overlay each other, zeroes the structure, then converts key after key and sets the bit of each
 * one taken. Writing walks the same table and emits the keys whose bit is set, plus those that
 * have none. Errors are left in the result datum, which callers must check before using the
 * output.
 */
#include <vusa_gdidevmodeutil.h>

#include <vusa_gdistructutil.h>

#include <vusm_win32conversion.h>

#include <zuku_callutil.h>
#include <zuku_reader.h>
#include <zuku_valueconverter.h>

#include <meft_datumconversionutil.h>
#include <meft_objectpath.h>
#include <meft_usertypenamer.h>

#include <mefs_memoutstream.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <kemb_charconvertutf16.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace vusa {
namespace {

// How a field is stored and converted. A new kind needs a case in both readField() and write().
enum class FieldKind { e_NAME, e_WORD, e_SHORT, e_DWORD, e_POSITION };

// One script key and its place in the structure. `kind` must match the real width of the field at
// `offset`, since store() and load() copy as many bytes as the type chosen for the kind.
struct ModeKey {
    const char *name;
    FieldKind   kind;
    std::size_t offset;
    // With 0 the field has no validity flag: write() always emits it, and read() sets nothing in
    // dmFields for it.
    DWORD       bit;       // 0: none
    // An optional key with a falsy value is skipped; a required one goes to the conversion even
    // when it is missing.
    bool        required;  // converted whatever its value
};

// The order matters: read() stops at the first key that fails, so it decides which error is
// reported, and write() adds the keys in the same order.
constexpr ModeKey k_KEYS[] = {
    {"deviceName", FieldKind::e_NAME, offsetof(DEVMODEW, dmDeviceName), 0, false},
    {"formName", FieldKind::e_NAME, offsetof(DEVMODEW, dmFormName), DM_FORMNAME, false},
    {"driverVersion", FieldKind::e_WORD, offsetof(DEVMODEW, dmDriverVersion), 0, true},
    {"driverExtra", FieldKind::e_WORD, offsetof(DEVMODEW, dmDriverExtra), 0, true},
    {"orientation", FieldKind::e_SHORT, offsetof(DEVMODEW, dmOrientation), DM_ORIENTATION, false},
    {"paperSize", FieldKind::e_SHORT, offsetof(DEVMODEW, dmPaperSize), DM_PAPERSIZE, false},
    {"paperLength", FieldKind::e_SHORT, offsetof(DEVMODEW, dmPaperLength), DM_PAPERLENGTH, false},
    {"paperWidth", FieldKind::e_SHORT, offsetof(DEVMODEW, dmPaperWidth), DM_PAPERWIDTH, false},
    {"scale", FieldKind::e_SHORT, offsetof(DEVMODEW, dmScale), DM_SCALE, false},
    {"copies", FieldKind::e_SHORT, offsetof(DEVMODEW, dmCopies), DM_COPIES, false},
    {"defaultSource", FieldKind::e_SHORT, offsetof(DEVMODEW, dmDefaultSource), DM_DEFAULTSOURCE,
     false},
    {"printQuality", FieldKind::e_SHORT, offsetof(DEVMODEW, dmPrintQuality), DM_PRINTQUALITY,
     false},
    {"position", FieldKind::e_POSITION, offsetof(DEVMODEW, dmPosition), DM_POSITION, false},
    {"displayOrientation", FieldKind::e_DWORD, offsetof(DEVMODEW, dmDisplayOrientation),
     DM_DISPLAYORIENTATION, false},
    {"displayFixedOutput", FieldKind::e_DWORD, offsetof(DEVMODEW, dmDisplayFixedOutput),
     DM_DISPLAYFIXEDOUTPUT, false},
    {"color", FieldKind::e_SHORT, offsetof(DEVMODEW, dmColor), DM_COLOR, false},
    {"duplex", FieldKind::e_SHORT, offsetof(DEVMODEW, dmDuplex), DM_DUPLEX, false},
    {"yResolution", FieldKind::e_SHORT, offsetof(DEVMODEW, dmYResolution), DM_YRESOLUTION, false},
    {"trueTypeOption", FieldKind::e_SHORT, offsetof(DEVMODEW, dmTTOption), DM_TTOPTION, false},
    {"collate", FieldKind::e_SHORT, offsetof(DEVMODEW, dmCollate), DM_COLLATE, false},
    {"logicalPixelsPerInch", FieldKind::e_WORD, offsetof(DEVMODEW, dmLogPixels), DM_LOGPIXELS,
     false},
    {"bitsPerPixel", FieldKind::e_DWORD, offsetof(DEVMODEW, dmBitsPerPel), DM_BITSPERPEL, false},
    {"surfacePixelWidth", FieldKind::e_DWORD, offsetof(DEVMODEW, dmPelsWidth), DM_PELSWIDTH,
     false},
    {"surfacePixelHeight", FieldKind::e_DWORD, offsetof(DEVMODEW, dmPelsHeight), DM_PELSHEIGHT,
     false},
    {"displayFlags", FieldKind::e_DWORD, offsetof(DEVMODEW, dmDisplayFlags), DM_DISPLAYFLAGS,
     false},
    {"nup", FieldKind::e_DWORD, offsetof(DEVMODEW, dmNup), DM_NUP, false},
    {"displayFrequency", FieldKind::e_DWORD, offsetof(DEVMODEW, dmDisplayFrequency),
     DM_DISPLAYFREQUENCY, false},
    {"ICMMethod", FieldKind::e_DWORD, offsetof(DEVMODEW, dmICMMethod), DM_ICMMETHOD, false},
    {"ICMIntent", FieldKind::e_DWORD, offsetof(DEVMODEW, dmICMIntent), DM_ICMINTENT, false},
    {"mediaType", FieldKind::e_DWORD, offsetof(DEVMODEW, dmMediaType), DM_MEDIATYPE, false},
    {"ditherType", FieldKind::e_DWORD, offsetof(DEVMODEW, dmDitherType), DM_DITHERTYPE, false},
};

// The two overlays of the structure, in the order of the keys.
constexpr const char *k_PRINTER_KEYS[] = {"orientation", "paperSize", "paperLength",
                                          "paperWidth",  "scale",     "copies",
                                          "defaultSource", "printQuality"};
// These share storage with the printer keys above. If both groups were converted, the later one
// would overwrite the earlier while dmFields claimed both.
constexpr const char *k_DISPLAY_KEYS[] = {"position", "displayOrientation",
                                          "displayFixedOutput"};

// Counted in UTF-16 units, so 31 are left for the text.
constexpr std::size_t k_NAME_UNITS = 32;  // with the terminating zero

unsigned char *fieldOf(DEVMODEW *mode, const ModeKey &key)
{
    return reinterpret_cast<unsigned char *>(mode) + key.offset;
}

const unsigned char *fieldOf(const DEVMODEW &mode, const ModeKey &key)
{
    return reinterpret_cast<const unsigned char *>(&mode) + key.offset;
}

// Copies sizeof(TYPE) bytes, so the caller's cast sets the width: storing a plain int into a SHORT
// field would overwrite its neighbour. memcpy keeps the access valid whatever the field's type.
template <class TYPE>
void store(DEVMODEW *mode, const ModeKey &key, TYPE value)
{
    std::memcpy(fieldOf(mode, key), &value, sizeof value);
}

// TYPE has to be named by the caller and decides both the width and the sign of what is read.
template <class TYPE>
TYPE load(const DEVMODEW &mode, const ModeKey &key)
{
    TYPE value;
    std::memcpy(&value, fieldOf(mode, key), sizeof value);
    return value;
}

// ---- Reading

// The first of `keys` among `names`, or null.
template <std::size_t N>
const char *firstPresent(const std::pmr::vector<std::pmr::string> &names,
                         const char *const (&keys)[N])
{
    // The order of `keys` decides which one is found, not the order of the object's properties.
    for (const char *key : keys) {
        if (std::find(names.begin(), names.end(), key) != names.end()) {
            return key;
        }
    }
    return nullptr;
}

// Leaves the error of a union conflict in `*result`: true when there is
// one.  A key counts by its presence, whatever its value.
bool unionConflict(kemd::ManagedDatum *result, const zuku::Reader &reader)
{
    std::pmr::vector<std::pmr::string> names(reader.allocator());
    reader.propertyNames(&names);
    const char *conflicting = nullptr;
    // One key from each group is enough for a conflict, and the display key is the one named:
    // {orientation: 1, position: {x: 0, y: 0}} reports position. The displayFlags and nup pair is
    // looked at only when this test finds nothing, so a single conflict is reported.
    if (const char *display = firstPresent(names, k_DISPLAY_KEYS);
        display && firstPresent(names, k_PRINTER_KEYS)) {
        conflicting = display;
    }
    else if (std::find(names.begin(), names.end(), "displayFlags") != names.end()
             && std::find(names.begin(), names.end(), "nup") != names.end()) {
        conflicting = "nup";
    }
    if (!conflicting) {
        return false;
    }
    mefs::MemOutStream text(reader.allocator());
    // Without a path from the caller the message falls back to the root path, so it always ends in
    // a location.
    text << "Conflicting union member: " << conflicting << " in ";
    (reader.path() ? reader.path() : meft::ObjectPath::processRoot())->print(text);
    zuku::CallUtil::setUnspecifiedError(result, text.str());
    return true;
}

// Converts `field` into `key`'s field of `*mode`: false, with the error in
// `*result`, when it does not convert.
bool readField(kemd::ManagedDatum *result, DEVMODEW *mode, const ModeKey &key,
               const zuku::Reader &field)
{
    const kemd::Datum      &value = field.value();
    const meft::ObjectPath *path  = field.path();
    // The numeric and position cases store whatever the conversion left and break; the check after
    // the switch turns an error in `*result` into false. The name case returns by itself because
    // it must not copy text that failed or is too long.
    switch (key.kind) {
      case FieldKind::e_NAME: {
        std::pmr::u16string text(field.allocator());
        if (zuku::ValueConverter::toWideStringResult(result, &text, value, path,
                                                     GdiStructUtil::typeNamer())) {
            return false;
        }
        // 32 units would leave no room for the terminating zero, so 31 is the longest name
        // accepted. The length is that of the converted text: a character outside the basic plane
        // counts twice.
        if (text.size() >= k_NAME_UNITS) {
            meft::DatumConversionUtil::setTypeError(result, "shorter string", value, path,
                                                    GdiStructUtil::typeNamer());
            return false;
        }
        std::memcpy(fieldOf(mode, key), text.data(), text.size() * sizeof(WCHAR));
        return true;  // the zeroed structure holds the terminating zero
      }
      case FieldKind::e_WORD: {
        unsigned short number = 0;
        meft::DatumConversionUtil::toUnsignedShort(result, &number, value, path,
                                                   GdiStructUtil::typeNamer());
        store(mode, key, WORD(number));
      } break;
      case FieldKind::e_SHORT: {
        short number = 0;
        meft::DatumConversionUtil::toShort(result, &number, value, path, GdiStructUtil::typeNamer());
        store(mode, key, SHORT(number));
      } break;
      case FieldKind::e_DWORD: {
        // A Windows unsigned long is 32 bits, the same as the DWORD stored below, so the cast
        // loses nothing.
        unsigned long number = 0;
        meft::DatumConversionUtil::toUnsignedLong(result, &number, value, path,
                                                  GdiStructUtil::typeNamer());
        store(mode, key, DWORD(number));
      } break;
      case FieldKind::e_POSITION: {
        POINTL position{};
        vusm::Win32Conversion::readPointL(result, &position, value, path);
        store(mode, key, position);
      } break;
    }
    return !GdiStructUtil::failed(*result);
}

// ---- Writing

// The name in `units` (up to its zero, at most 32 units) as a UTF-8
// STRING in `*value`; false for text that is not valid UTF-16.
bool nameValue(kemd::Datum *value, const unsigned char *units, kyrma::Allocator *allocator)
{
    WCHAR name[k_NAME_UNITS];
    std::memcpy(name, units, sizeof name);
    // When no zero is found, find() returns the end and the length is the full 32 units, so an
    // unterminated name is not read past its array.
    const std::size_t       length = std::find(name, name + k_NAME_UNITS, 0) - name;
    std::pmr::string        text(allocator);
    // A nonzero status means the conversion failed, for instance on an unpaired surrogate.
    if (kemb::CharConvertUtf16::utf16ToUtf8(&text, std::u16string_view(name, length))) {
        return false;
    }
    *value = kemd::Datum::copyString(text, allocator);
    return true;
}

}  // close unnamed namespace

// On a union conflict `*out` keeps its old contents. When a later key fails, `*out` has already
// been reset and holds the keys converted so far, so it is meaningful only if `*result` carries no
// error.
void GdiDevModeUtil::read(kemd::ManagedDatum     *result,
                          DEVMODEW               *out,
                          const kemd::Datum      &value,
                          const meft::ObjectPath *path)
{
    GdiStructUtil::read(result, value, path, [result, out](const zuku::Reader &reader) {
        // Must come before the reset below, so that a conflict leaves the caller's structure as it
        // was.
        if (unionConflict(result, reader)) {
            return;  // nothing touched
        }
        *out               = DEVMODEW{};
        // The zeroing above does more than set defaults: skipped keys stay 0 with their bit clear,
        // and names rely on it for their terminator.
        out->dmSize        = sizeof(DEVMODEW);
        out->dmSpecVersion = 0x401;
        for (const ModeKey &key : k_KEYS) {
            const zuku::Reader field = reader.property(key.name);
            // A falsy optional value counts as not given: {copies: 0} leaves dmCopies at 0 and
            // DM_COPIES clear, just as if the key were absent. driverExtra is required, so it must
            // convert even though its value is replaced after the loop.
            if (!key.required && field.isFalsy()) {
                continue;
            }
            if (!readField(result, out, key, field)) {
                return;
            }
            // Reached only after a successful conversion, so a bit in dmFields always stands for a
            // field that was taken from the object.
            out->dmFields |= key.bit;
        }
        // No private bytes follow: a driver told otherwise would read past
        // the structure.
        out->dmDriverExtra = 0;
    });
}

// Returns `result` on success and on failure alike; a name that is not valid UTF-16 leaves an
// error in it and no map.
kemd::ManagedDatum *GdiDevModeUtil::write(kemd::ManagedDatum *result, const DEVMODEW &mode)
{
    kyrma::Allocator     *allocator = result->allocator();
    kemd::DatumMapBuilder builder(8, allocator);
    for (const ModeKey &key : k_KEYS) {
        // With dmFields equal to DM_COPIES the output has deviceName, driverVersion, driverExtra
        // and copies; formName is left out because it has a bit of its own.
        if (key.bit && !(mode.dmFields & key.bit)) {
            continue;
        }
        kemd::Datum value = kemd::Datum::createNull();
        switch (key.kind) {
          case FieldKind::e_NAME:
            if (!nameValue(&value, fieldOf(mode, key), allocator)) {
                mefs::MemOutStream text(allocator);
                text << "'" << key.name << "' is not valid UTF-16";
                zuku::CallUtil::setUnspecifiedError(result, text.str());
                return result;
            }
            break;
          case FieldKind::e_WORD: value = kemd::Datum::createInteger(load<WORD>(mode, key)); break;
          case FieldKind::e_SHORT:
            // Loaded as signed, so a printQuality of -4 is written as -4 and not as 65532.
            value = kemd::Datum::createInteger(load<SHORT>(mode, key));
            break;
          case FieldKind::e_DWORD:
            // A DWORD can exceed the largest signed 32-bit integer, which a WORD or SHORT cannot,
            // so only this kind needs the unsigned helper.
            value = GdiStructUtil::unsignedValue(load<DWORD>(mode, key), allocator);
            break;
          case FieldKind::e_POSITION: {
            const POINTL       position = load<POINTL>(mode, key);
            kemd::ManagedDatum point(allocator);
            vusm::Win32Conversion::writePoint(&point, POINT{position.x, position.y});
            // release() gives up ownership, so the point outlives the local holder and goes into
            // the map.
            value = point.release();
          } break;
        }
        builder.pushBack(key.name, value);
    }
    // The map and its values were built with the result's own allocator, so the result can take
    // them over without a copy.
    result->adopt(builder.commit());
    return result;
}

}  // namespace vusa
