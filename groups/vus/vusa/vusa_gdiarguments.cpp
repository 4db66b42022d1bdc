/*
 * Converts one script argument into the native structure that a bound GDI call takes. The four
 * plain structures share readStructure, which differs between them only in the reader passed in;
 * the optional bitmap information has its own path, because null and undefined are accepted there.
 * Readers report through a ManagedDatum, and raiseIfFailed turns an error found in it into an
 * exception before anything is constructed in the caller's storage. A pointer that comes back
 * therefore refers to a complete object.
 */
#include <vusa_gdiarguments.h>

#include <vusa_gdidevmodeutil.h>
#include <vusa_gdistructutil.h>

#include <zuku_argumentconverter.h>
#include <zuku_datumutil.h>
#include <zukt_conversionexception.h>

#include <meft_objectpath.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <cstring>
#include <new>

namespace zuku {
namespace {

// Throws the reader's error left in `result`, if any.
void raiseIfFailed(const kemd::ManagedDatum &result, kyrma::Allocator *allocator)
{
    // The datum's type is the only sign of failure: a reader that succeeds leaves no ERROR here,
    // so the function simply returns.
    if (result.datum().type() == kemd::Datum::e_ERROR) {
        const kemd::DatumError error = result.datum().theError();
        zukt::ConversionException::raise(nullptr, error.code(), error.message(), allocator);
    }
}

// A zeroed STRUCT read by `reader` from argument `index`, made in `storage`.
template <class STRUCT, class READER>
STRUCT *readStructure(void              *storage,
                      int                index,
                      const kemd::Datum *argument,
                      kyrma::Allocator  *allocator,
                      READER             reader)
{
    // Rooting the path at the arguments makes a reader's text name the position, so a bad eM11 in
    // the third argument (index 2) is reported at arguments[2].eM11.
    const meft::ObjectPath path(index, meft::ObjectPath::argumentsRoot());
    kemd::ManagedDatum     result(allocator);
    STRUCT                 value;
    std::memset(&value, 0, sizeof value);  // what the reader leaves alone stays 0
    reader(&result, &value, *argument, &path);
    // This check must stay ahead of the placement new: a throw here leaves the storage raw, so the
    // caller has nothing to destroy.
    raiseIfFailed(result, allocator);
    // The structure is built on the stack and copied in whole, so bytes already in the storage
    // never show through.
    return new (storage) STRUCT(value);
}

}  // close unnamed namespace

DEVMODEW *ArgumentConverter<DEVMODEW>::convert(void              *storage,
                                               int                index,
                                               const kemd::Datum *argument,
                                               kyrma::Allocator  *allocator)
{
    return readStructure<DEVMODEW>(storage, index, argument, allocator,
                                   &vusa::GdiDevModeUtil::read);
}

BITMAPINFOHEADER *ArgumentConverter<BITMAPINFOHEADER>::convert(void              *storage,
                                                               int                index,
                                                               const kemd::Datum *argument,
                                                               kyrma::Allocator  *allocator)
{
    return readStructure<BITMAPINFOHEADER>(storage, index, argument, allocator,
                                           &vusa::Gdi::BitmapInfo::readHeader);
}

COLORADJUSTMENT *ArgumentConverter<COLORADJUSTMENT>::convert(void              *storage,
                                                             int                index,
                                                             const kemd::Datum *argument,
                                                             kyrma::Allocator  *allocator)
{
    return readStructure<COLORADJUSTMENT>(storage, index, argument, allocator,
                                          &vusa::GdiStructUtil::readColorAdjustment);
}

XFORM *ArgumentConverter<XFORM>::convert(void              *storage,
                                         int                index,
                                         const kemd::Datum *argument,
                                         kyrma::Allocator  *allocator)
{
    return readStructure<XFORM>(storage, index, argument, allocator,
                                &vusa::GdiStructUtil::readTransform);
}

std::optional<vusa::Gdi::BitmapInfo> *
ArgumentConverter<std::optional<vusa::Gdi::BitmapInfo>>::convert(void              *storage,
                                                                 int                index,
                                                                 const kemd::Datum *argument,
                                                                 kyrma::Allocator  *allocator)
{
    typedef std::optional<vusa::Gdi::BitmapInfo> Optional;
    // This has to precede the read, which would reject null and undefined with an "Expected:
    // object" error instead of giving an empty optional.
    if (ArgumentConverter_NativeUtil::isNullOrUndefined(*argument)) {
        return new (storage) Optional();
    }
    const meft::ObjectPath path(index, meft::ObjectPath::argumentsRoot());
    kemd::ManagedDatum     result(allocator);
    vusa::Gdi::BitmapInfo  info;  // the default allocator: the method's copy outlives the call's arena
    vusa::Gdi::BitmapInfo::read(&result, &info, *argument, &path);
    raiseIfFailed(result, allocator);
    // BitmapInfo declares a copy constructor and so has no implicit move. The optional's value is
    // thus a copy with its own buffer from the default allocator, and info's buffer is freed on
    // return.
    return new (storage) Optional(std::move(info));
}

}  // namespace zuku
