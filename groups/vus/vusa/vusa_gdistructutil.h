#ifndef INCLUDED_VUSA_GDISTRUCTUTIL
#define INCLUDED_VUSA_GDISTRUCTUTIL

// The small GDI structures of the device-context methods as script
// values, and the steps that every structure conversion of the GDI
// adapter shares.
//
// Colour adjustment (COLORADJUSTMENT, `caSize` always 24): the keys
// "flags", "illuminantIndex", "redGamma", "greenGamma", "blueGamma",
// "referenceBlack", "referenceWhite" (unsigned 16-bit) and "contrast",
// "brightness", "colorfulness", "redGreenTint" (signed 16-bit), all
// required and taken only as INTEGER or INTEGER64 in range.  Every key is
// converted even after a failure, and the error left is the LAST failing
// key's ("Type Error: expected 'unsigned short', but received 'integer'
// from <path>.flags").  Flag bits and illuminant indexes are not judged.
//
// World transform (XFORM): the keys "eM11", "eM21", "eM22", "eDx", "eDy",
// each a float (an integer; a double equal to its float rounding within
// a relative 1e-5, the rounding stored; a 64-bit integer a float carries
// exactly).  The FIRST key that is missing or does not convert ends the
// read with "Expected: float but received: <type name>" and its path.
// `eM12` has no key and stays 0.
//
// Reads never throw: a failure leaves an ERROR datum in `*result`
// (untouched on success), the structure then being partly filled (callers
// discard it).  A value that is neither a map nor a script object fails
// with "Expected: object but received: <type name>".  Writes replace
// `*result`'s value with a new map made in its allocator and return
// `result`.
//
// Thread safety: the script thread (script objects are read); stateless.
//
//   kemd::ManagedDatum result(allocator);
//   XFORM              transform;
//   vusa::GdiStructUtil::readTransform(&result, &transform, args[1], &path);
//   if (result.datum().type() == kemd::Datum::e_ERROR) { /* the argument's error */ }

#include <meft_usertypenamer.h>

#include <wingdi_dc.h>

#include <cstdint>
#include <functional>

namespace kemd {
class Datum;
class ManagedDatum;
}  // namespace kemd
namespace kyrma {
class Allocator;
}
namespace meft {
class ObjectPath;
}
namespace zuku {
class Reader;
}

namespace vusa {

struct GdiStructUtil {
    // ---- COLORADJUSTMENT and XFORM

    static void readColorAdjustment(kemd::ManagedDatum     *result,
                                    COLORADJUSTMENT        *out,
                                    const kemd::Datum      &value,
                                    const meft::ObjectPath *path);

    // The eleven keys in their order, 16-bit fields as integers.
    static kemd::ManagedDatum *writeColorAdjustment(kemd::ManagedDatum    *result,
                                                    const COLORADJUSTMENT &adjustment);

    static void readTransform(kemd::ManagedDatum     *result,
                              XFORM                  *out,
                              const kemd::Datum      &value,
                              const meft::ObjectPath *path);

    // ---- Steps the GDI structure conversions share

    // Runs `body` with a reader of `value` at `path` (null: "<root>") whose
    // temporaries live on the stack, after checking that `value` is a map
    // or a script object; a `zukt::ConversionException` (of the check, or
    // thrown by `body`) becomes the ERROR in `*result`.  `body` may also
    // leave an error in `*result` itself and return.
    static void read(kemd::ManagedDatum                         *result,
                     const kemd::Datum                          &value,
                     const meft::ObjectPath                     *path,
                     const std::function<void(const zuku::Reader &)> &body);

    // Raises "Expected: object but received: <type name>" (the reader's
    // mismatch error) unless `reader`'s value is a map or a script object.
    static void requireObject(const zuku::Reader &reader);

    // The binding layer's names of script values in type errors
    // ("undefined", "aggregate", ...).
    static const meft::UserTypeNamer &typeNamer();

    // Whether `*result` holds an ERROR datum.
    static bool failed(const kemd::ManagedDatum &result);

    // `value` as INTEGER below 2^31, else as INTEGER64 (made in
    // `allocator`).
    static kemd::Datum unsignedValue(std::uint32_t value, kyrma::Allocator *allocator);
};

}  // namespace vusa

#endif
