#ifndef INCLUDED_VUSA_GDIARGUMENTS
#define INCLUDED_VUSA_GDIARGUMENTS

// The argument converters of the GDI adapter's bound calls, beside the
// binding layer's own (zuku_argumentconverter.h, which already converts
// the handle objects: a `Gdi::DC *` parameter takes only a "GdiObject"
// holding a DC, "Type Error: expected 'vusa::Gdi::DC', but received
// 'nil' from arguments[0]", code -1, otherwise):
// - DEVMODEW (vusa_gdidevmodeutil.h), BITMAPINFOHEADER
//   (vusa_gdibitmapinfo.h), COLORADJUSTMENT and XFORM
//   (vusa_gdistructutil.h): the structure is zeroed, then read from the
//   argument at the path arguments[i]; the reader's error (its code and
//   text, which already names the path; an error with a code only gives
//   an empty text) is thrown as a `zukt::ConversionException` without a
//   path of its own;
// - `std::optional<vusa::Gdi::BitmapInfo>`: undefined (a missing
//   argument) or null give no value; anything else is read as bitmap
//   information into a new value (default allocator), its error thrown
//   the same way.
// Whatever failed leaves nothing constructed.
//
// Thread safety: the script thread (script objects are read).
//
//   zuku::AdaptedValueList<zuku::TypeList<kemd::ManagedDatum *, const XFORM &>> list(...);

#include <vusa_gdibitmapinfo.h>

#include <zuku_argumentconverter.h>

#include <wingdi_dc.h>
#include <wingdi_object.h>

#include <optional>

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}

namespace zuku {

template <>
struct ArgumentConverter<DEVMODEW> {
    static DEVMODEW *convert(void              *storage,
                             int                index,
                             const kemd::Datum *argument,
                             kyrma::Allocator  *allocator);
};

template <>
struct ArgumentConverter<BITMAPINFOHEADER> {
    static BITMAPINFOHEADER *convert(void              *storage,
                                     int                index,
                                     const kemd::Datum *argument,
                                     kyrma::Allocator  *allocator);
};

template <>
struct ArgumentConverter<COLORADJUSTMENT> {
    static COLORADJUSTMENT *convert(void              *storage,
                                    int                index,
                                    const kemd::Datum *argument,
                                    kyrma::Allocator  *allocator);
};

template <>
struct ArgumentConverter<XFORM> {
    static XFORM *convert(void              *storage,
                          int                index,
                          const kemd::Datum *argument,
                          kyrma::Allocator  *allocator);
};

template <>
struct ArgumentConverter<std::optional<vusa::Gdi::BitmapInfo>> {
    static std::optional<vusa::Gdi::BitmapInfo> *convert(void              *storage,
                                                         int                index,
                                                         const kemd::Datum *argument,
                                                         kyrma::Allocator  *allocator);
};

}  // namespace zuku

#endif
