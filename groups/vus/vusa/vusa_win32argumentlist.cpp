#include <vusa_win32argumentlist.h>

#include <zuku_datumutil.h>
#include <zuku_valueconverter.h>

#include <zukt_conversionexception.h>

#include <meft_datumconversionutil.h>
#include <meft_objectpath.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <new>

namespace vusa {
namespace {

typedef meft::DatumConversionUtil Conversion;

// The binding layer's names of script values in type errors.
const meft::UserTypeNamer k_WIN32_NAMER = &zuku::CallUtil::scriptTypeName;

// Throws the conversion exception of `error` (code and text, no path: the
// text names it), freeing the text first copied into the exception.
[[noreturn]] void raiseConversion(const kemd::DatumError &error, kyrma::Allocator *allocator)
{
    kyrma::Allocator *a = kyrma::DefaultAllocator::orDefault(allocator);
    try {
        zukt::ConversionException::raise(nullptr, error.code(), error.message(), a);
    }
    catch (...) {
        if (!error.message().empty()) {
            a->deallocate(const_cast<char *>(error.message().data()));
        }
        throw;
    }
}

// Throws the ERROR that a structure reader left in `status`, if any.
void raiseHeld(const kemd::ManagedDatum &status, kyrma::Allocator *allocator)
{
    if (status.datum().type() == kemd::Datum::e_ERROR) {
        const kemd::DatumError error = status.datum().theError();
        zukt::ConversionException::raise(nullptr, error.code(), error.message(), allocator);
    }
}

// A structure argument read by `read(status, out, value, path)`,
// zero-filled first.
template <class STRUCT, class READ>
STRUCT *readArgumentStructure(READ read, void *storage, int index,
                              const kemd::Datum &argument, kyrma::Allocator *allocator)
{
    const meft::ObjectPath path(index, meft::ObjectPath::argumentsRoot());
    kemd::ManagedDatum     status(allocator);
    STRUCT                 value{};
    read(&status, &value, argument, &path);
    raiseHeld(status, allocator);
    return new (storage) STRUCT(value);
}

// One input record of a sequence, the reader's error copied out.
int toInput(kemd::DatumError *error, kyrma::Allocator *allocator, INPUT *out,
            const kemd::Datum &value, const meft::ObjectPath *path, const meft::UserTypeNamer &)
{
    kemd::ManagedDatum status(allocator);
    vusm::Win32Conversion::readInput(&status, out, value, path);
    if (status.datum().type() == kemd::Datum::e_ERROR) {
        const kemd::DatumError held = status.datum().theError();
        *error = Conversion::makeError(allocator, held.code(), held.message());
        return -1;
    }
    return 0;
}

// The sequence argument `index` read by `toList`, or the exception of its
// failure.
template <class LIST, class TO_LIST>
LIST *convertList(TO_LIST toList, void *storage, int index, const kemd::Datum &argument,
                  kyrma::Allocator *allocator)
{
    kyrma::Allocator *a    = kyrma::DefaultAllocator::orDefault(allocator);
    LIST             *list = new (storage) LIST(a);
    kemd::DatumError  error;
    if (toList(&error, a, list, argument, index)) {
        list->~LIST();
        raiseConversion(error, a);
    }
    return list;
}

}  // close unnamed namespace

int Win32ArgumentList::toHandleList(kemd::DatumError  *error,
                                    kyrma::Allocator  *allocator,
                                    Win32HandleList   *result,
                                    const kemd::Datum &source,
                                    int                index)
{
    const meft::ObjectPath                   path(index, meft::ObjectPath::argumentsRoot());
    const Conversion::ElementConverter<int> element =
        [](kemd::DatumError *e, kyrma::Allocator *a, int *out, const kemd::Datum &value,
           const meft::ObjectPath *p, const meft::UserTypeNamer &n) {
            return Conversion::toInt(e, a, out, value, p, n);
        };
    return Conversion::toVector<int>(error, allocator, &result->handles, source, &path, k_WIN32_NAMER,
                                     element, Win32HandleList::k_MAX_LENGTH);
}

int Win32ArgumentList::toInputList(kemd::DatumError  *error,
                                   kyrma::Allocator  *allocator,
                                   Win32InputList    *result,
                                   const kemd::Datum &source,
                                   int                index)
{
    const meft::ObjectPath path(index, meft::ObjectPath::argumentsRoot());
    return Conversion::toVector<INPUT>(error, allocator, &result->inputs, source, &path, k_WIN32_NAMER,
                                       &toInput, Win32InputList::k_MAX_LENGTH);
}

}  // namespace vusa

namespace zuku {

HMONITOR *ArgumentConverter<HMONITOR>::convert(void              *storage,
                                               int                index,
                                               const kemd::Datum *argument,
                                               kyrma::Allocator  *allocator)
{
    HWND word;
    ArgumentConverter<HWND>::convert(&word, index, argument, allocator);
    return new (storage) HMONITOR(reinterpret_cast<HMONITOR>(word));
}

vusa::Win32Long *ArgumentConverter<vusa::Win32Long>::convert(void              *storage,
                                                             int                index,
                                                             const kemd::Datum *argument,
                                                             kyrma::Allocator  *allocator)
{
    const meft::ObjectPath path(index, meft::ObjectPath::argumentsRoot());
    kemd::DatumError       error;
    long                   value = 0;
    if (vusa::Conversion::toLong(&error, allocator, &value, *argument, &path, vusa::k_WIN32_NAMER)) {
        vusa::raiseConversion(error, allocator);
    }
    return new (storage) vusa::Win32Long{LONG(value)};
}

vusa::Win32UnsignedLong *ArgumentConverter<vusa::Win32UnsignedLong>::convert(
    void *storage, int index, const kemd::Datum *argument, kyrma::Allocator *allocator)
{
    const meft::ObjectPath path(index, meft::ObjectPath::argumentsRoot());
    kemd::DatumError       error;
    unsigned long          value = 0;
    if (vusa::Conversion::toUnsignedLong(&error, allocator, &value, *argument, &path,
                                         vusa::k_WIN32_NAMER)) {
        vusa::raiseConversion(error, allocator);
    }
    return new (storage) vusa::Win32UnsignedLong{DWORD(value)};
}

POINT *ArgumentConverter<POINT>::convert(void              *storage,
                                         int                index,
                                         const kemd::Datum *argument,
                                         kyrma::Allocator  *allocator)
{
    return vusa::readArgumentStructure<POINT>(
        [](auto *status, POINT *out, const kemd::Datum &value, const meft::ObjectPath *path) {
            vusm::Win32Conversion::readPoint(status, out, value, path);
        },
        storage, index, *argument, allocator);
}

meft::Optional<POINT> *ArgumentConverter<meft::Optional<POINT>>::convert(
    void *storage, int index, const kemd::Datum *argument, kyrma::Allocator *allocator)
{
    if (ArgumentConverter_NativeUtil::isNullOrUndefined(*argument)) {
        return new (storage) meft::Optional<POINT>();
    }
    POINT point;
    ArgumentConverter<POINT>::convert(&point, index, argument, allocator);
    return new (storage) meft::Optional<POINT>(point);
}

MSG *ArgumentConverter<MSG>::convert(void              *storage,
                                     int                index,
                                     const kemd::Datum *argument,
                                     kyrma::Allocator  *allocator)
{
    return vusa::readArgumentStructure<MSG>(
        [](auto *status, MSG *out, const kemd::Datum &value, const meft::ObjectPath *path) {
            vusm::Win32Conversion::readMsg(status, out, value, path);
        },
        storage, index, *argument, allocator);
}

WINDOWPLACEMENT *ArgumentConverter<WINDOWPLACEMENT>::convert(void              *storage,
                                                             int                index,
                                                             const kemd::Datum *argument,
                                                             kyrma::Allocator  *allocator)
{
    return vusa::readArgumentStructure<WINDOWPLACEMENT>(
        [](auto *status, WINDOWPLACEMENT *out, const kemd::Datum &value,
           const meft::ObjectPath *path) {
            vusm::Win32Conversion::readWindowPlacement(status, out, value, path);
        },
        storage, index, *argument, allocator);
}

vusa::NullableWideString *ArgumentConverter<vusa::NullableWideString>::convert(
    void *storage, int index, const kemd::Datum *argument, kyrma::Allocator *allocator)
{
    if (ArgumentConverter_NativeUtil::isNullOrUndefined(*argument)) {
        return new (storage) vusa::NullableWideString();
    }
    alignas(std::pmr::u16string) unsigned char text[sizeof(std::pmr::u16string)];
    std::pmr::u16string *converted =
        ArgumentConverter<std::pmr::u16string>::convert(text, index, argument, allocator);
    vusa::NullableWideString *result =
        new (storage) vusa::NullableWideString(std::move(*converted));
    converted->~basic_string();
    return result;
}

vusa::Win32HandleList *ArgumentConverter<vusa::Win32HandleList>::convert(
    void *storage, int index, const kemd::Datum *argument, kyrma::Allocator *allocator)
{
    return vusa::convertList<vusa::Win32HandleList>(&vusa::Win32ArgumentList::toHandleList,
                                                    storage, index, *argument, allocator);
}

vusa::Win32InputList *ArgumentConverter<vusa::Win32InputList>::convert(
    void *storage, int index, const kemd::Datum *argument, kyrma::Allocator *allocator)
{
    return vusa::convertList<vusa::Win32InputList>(&vusa::Win32ArgumentList::toInputList,
                                                   storage, index, *argument, allocator);
}

}  // namespace zuku
