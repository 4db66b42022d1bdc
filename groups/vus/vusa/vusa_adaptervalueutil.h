#ifndef INCLUDED_VUSA_ADAPTERVALUEUTIL
#define INCLUDED_VUSA_ADAPTERVALUEUTIL

// The value conversions that the desktop adapters share:
// - window handles returned by native members become integers holding the
//   handle's 32-bit value read as signed (`handleToDatum`);
// - device-context and bitmap arguments are script objects of the GDI
//   adapter's `Gdi::DC` and `Gdi::Bitmap` (`convertDcArgument`,
//   `convertBitmapArgument`), with the binding layer's type error naming
//   the pointer type ("vusa::Gdi::DC*") otherwise;
// - a POINT becomes the map {x, y} (`pointToDatum`);
// - a FILETIME becomes a UTC `kemt::Datetime` (`fileTimeToDatetime`);
// - a kernel handle gets an owner that closes it (`OwnedHandle`,
//   `makeOwnedHandle`).
//
// Bound members take a device context or a bitmap as a `DcArgument` or a
// `BitmapArgument` parameter: the binding layer converts those through the
// two functions above (a plain `Gdi::DC *` parameter would take the
// generic native-pointer converter, whose error names the class instead).
//
// Thread safety: stateless; the conversions of script values run on the
// script thread, as the values do.
//
//   kemd::Datum handle;
//   vusa::AdapterValueUtil::handleToDatum(&handle, window, allocator);
//   vusa::OwnedHandle process = vusa::AdapterValueUtil::makeOwnedHandle(
//                                   OpenProcess(access, FALSE, id));

#include <vusa_gdi.h>

#include <zuku_argumentconverter.h>

#include <kemt_datetime.h>
#include <kyrma_managedptr.h>

#include <winbase_filetime.h>
#include <winbase_types.h>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}

namespace vusa {

// A Windows kernel handle and its owner: `CloseHandle` runs on it when the
// holder is destroyed or reset while it still owns it (a null handle is
// owned by nobody); ownership moves as for any `kyrma::ManagedPtr`, and
// `release` hands the handle out unclosed.
typedef kyrma::ManagedPtr<void> OwnedHandle;

// A device-context argument of a bound member (`operator Gdi::DC *`).
struct DcArgument {
    Gdi::DC *dc;
    operator Gdi::DC *() const { return dc; }
};

// A bitmap argument of a bound member (`operator Gdi::Bitmap *`).
struct BitmapArgument {
    Gdi::Bitmap *bitmap;
    operator Gdi::Bitmap *() const { return bitmap; }
};

struct AdapterValueUtil {
    // Loads `*result` with the INTEGER of `handle`'s low 32 bits read as
    // signed (0 for a null handle) and returns 0: the conversion cannot
    // fail and allocates nothing (`allocator` is there for the callers'
    // common shape).
    static int handleToDatum(kemd::Datum *result, HWND handle, kyrma::Allocator *allocator);

    // Sets `*output` to the `Gdi::DC` behind `argument`, script argument
    // `index`: a script object hosting a native object that is a
    // `Gdi::DC`.  Otherwise sets it to null and throws
    // `zukt::ConversionException` (code -1) "Type Error: expected
    // 'vusa::Gdi::DC*', but received '<type>' from arguments[<index>]",
    // its text made with `allocator`.  Whether the device context was
    // disposed is not looked at.
    static void convertDcArgument(Gdi::DC          **output,
                                  int                index,
                                  const kemd::Datum &argument,
                                  kyrma::Allocator  *allocator);

    // The same for a `Gdi::Bitmap` ("vusa::Gdi::Bitmap*").
    static void convertBitmapArgument(Gdi::Bitmap      **output,
                                      int                index,
                                      const kemd::Datum &argument,
                                      kyrma::Allocator  *allocator);

    // Replaces `*result`'s value (destroyed with its allocator) with the map
    // {"x": point.x, "y": point.y} of two INTEGERs, made in its allocator.
    static void pointToDatum(kemd::ManagedDatum *result, const POINT &point);

    // The UTC date and time of `fileTime` to the millisecond; a file time
    // that `FileTimeToSystemTime` refuses (2^63 and above) gives the
    // default datetime, 0001-01-01 24:00:00.000000.
    static kemt::Datetime fileTimeToDatetime(const FILETIME &fileTime);

    // An owner of `handle` that closes it with `CloseHandle` (the
    // deleter's factory is null); a null handle gives an empty owner.
    static OwnedHandle makeOwnedHandle(HANDLE handle);

    // Whether `value` holds a whole number in the range of `int` (an
    // INTEGER, or an INTEGER64 or DOUBLE with that value), loaded into
    // `*result` when it does; `*result` is untouched otherwise.
    static bool readWholeInt(const kemd::Datum &value, int *result);
};

}  // namespace vusa

namespace zuku {

// Argument `index` as a device context (`AdapterValueUtil::convertDcArgument`).
template <>
struct ArgumentConverter<vusa::DcArgument> {
    static vusa::DcArgument *convert(void              *storage,
                                     int                index,
                                     const kemd::Datum *argument,
                                     kyrma::Allocator  *allocator);
};

// Argument `index` as a bitmap (`AdapterValueUtil::convertBitmapArgument`).
template <>
struct ArgumentConverter<vusa::BitmapArgument> {
    static vusa::BitmapArgument *convert(void              *storage,
                                         int                index,
                                         const kemd::Datum *argument,
                                         kyrma::Allocator  *allocator);
};

}  // namespace zuku

#endif
