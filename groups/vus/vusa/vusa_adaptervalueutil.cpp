#include <vusa_adaptervalueutil.h>

#include <vusa_gdiobject.h>

#include <zuku_typenameutil.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <kyrma_defaultallocator.h>

#include <winbase_handles.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

namespace vusa {
namespace {

// The native object of class NATIVE behind `argument`, or the binding
// layer's type error naming NATIVE's pointer type.
template <class NATIVE>
NATIVE *hostedAs(int index, const kemd::Datum &argument, kyrma::Allocator *allocator)
{
    NATIVE *native =
        dynamic_cast<NATIVE *>(zuku::ArgumentConverter_NativeUtil::hostedObject(argument));
    if (!native) {
        zuku::ArgumentConverter_NativeUtil::throwTypeError(zuku::TypeNameUtil::name<NATIVE *>(),
                                                           argument, index, allocator);
    }
    return native;
}

void closeHandle(void *handle, void *)
{
    CloseHandle(handle);  // a failure has no one to go to
}

}  // close unnamed namespace

int AdapterValueUtil::handleToDatum(kemd::Datum *result, HWND handle, kyrma::Allocator *)
{
    const auto word = std::uint32_t(reinterpret_cast<std::uintptr_t>(handle));
    *result         = kemd::Datum::createInteger(std::int32_t(word));
    return 0;
}

void AdapterValueUtil::convertDcArgument(Gdi::DC          **output,
                                         int                index,
                                         const kemd::Datum &argument,
                                         kyrma::Allocator  *allocator)
{
    *output = nullptr;
    *output = hostedAs<Gdi::DC>(index, argument, allocator);
}

void AdapterValueUtil::convertBitmapArgument(Gdi::Bitmap      **output,
                                             int                index,
                                             const kemd::Datum &argument,
                                             kyrma::Allocator  *allocator)
{
    *output = nullptr;
    *output = hostedAs<Gdi::Bitmap>(index, argument, allocator);
}

void AdapterValueUtil::pointToDatum(kemd::ManagedDatum *result, const POINT &point)
{
    kemd::DatumMapBuilder builder(2, kyrma::DefaultAllocator::orDefault(result->allocator()));
    builder.pushBack("x", kemd::Datum::createInteger(point.x));
    builder.pushBack("y", kemd::Datum::createInteger(point.y));
    result->adopt(builder.commit());
}

kemt::Datetime AdapterValueUtil::fileTimeToDatetime(const FILETIME &fileTime)
{
    SYSTEMTIME fields = {};
    FileTimeToSystemTime(&fileTime, &fields);  // refused: all zero, not a valid date
    kemt::Datetime datetime;
    datetime.setDatetimeIfValid(fields.wYear, fields.wMonth, fields.wDay, fields.wHour,
                                fields.wMinute, fields.wSecond, fields.wMilliseconds);
    return datetime;
}

OwnedHandle AdapterValueUtil::makeOwnedHandle(HANDLE handle)
{
    return OwnedHandle(handle, nullptr, &closeHandle);
}

bool AdapterValueUtil::readWholeInt(const kemd::Datum &value, int *result)
{
    switch (value.type()) {
      case kemd::Datum::e_INTEGER:
        *result = value.theInteger();
        return true;
      case kemd::Datum::e_INTEGER64: {
        const std::int64_t v = value.theInteger64();
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
            return false;
        }
        *result = static_cast<int>(v);
        return true;
      }
      case kemd::Datum::e_DOUBLE: {
        // NaN fails the range test.
        const double v = value.theDouble();
        if (!(v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
            || std::trunc(v) != v) {
            return false;
        }
        *result = static_cast<int>(v);
        return true;
      }
      default:
        return false;
    }
}

}  // namespace vusa

namespace zuku {

vusa::DcArgument *ArgumentConverter<vusa::DcArgument>::convert(void              *storage,
                                                               int                index,
                                                               const kemd::Datum *argument,
                                                               kyrma::Allocator  *allocator)
{
    vusa::Gdi::DC *dc = nullptr;
    vusa::AdapterValueUtil::convertDcArgument(&dc, index, *argument, allocator);
    return new (storage) vusa::DcArgument{dc};
}

vusa::BitmapArgument *ArgumentConverter<vusa::BitmapArgument>::convert(
                                                           void              *storage,
                                                           int                index,
                                                           const kemd::Datum *argument,
                                                           kyrma::Allocator  *allocator)
{
    vusa::Gdi::Bitmap *bitmap = nullptr;
    vusa::AdapterValueUtil::convertBitmapArgument(&bitmap, index, *argument, allocator);
    return new (storage) vusa::BitmapArgument{bitmap};
}

}  // namespace zuku
