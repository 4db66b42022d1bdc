#ifndef INCLUDED_ZUKU_ARGUMENTCONVERTER
#define INCLUDED_ZUKU_ARGUMENTCONVERTER

// The converters of script arguments into the native parameters of bound
// functions: `zuku::ArgumentConverter<TYPE>::convert` makes one TYPE out of
// one argument datum, or throws `zukt::ConversionException` saying what was
// wanted, what arrived and which argument it was:
//
//   Type Error: expected 'int', but received 'string' from arguments[0]
//
// The per-kind rules are the datum conversions' (meft_datumconversionutil.h
// and kemd_datumconvertutil.h); script values that are not plain data are
// named as the binding layer names them ("undefined", "aggregate", "array",
// "function", "unknown").  The exception carries the code and that text,
// and no path of its own: the text already ends with the argument's path.
//
// The converters, by native type (wanted name; code of the exception):
// - `std::string_view`: a STRING, referred to, not copied ("string"; 5)
// - `std::pmr::string`: a STRING, copied ("string"; -1)
// - `std::pmr::u16string`: a STRING of valid UTF-8, as UTF-16 ("string",
//   or "UTF-8 string" for invalid UTF-8; -1)
// - `bool`: a BOOLEAN only ("bool"; -1)
// - `int`, `unsigned int`: INTEGER, INTEGER64 or whole DOUBLE in range
//   ("int", "unsigned int"; -1)
// - `std::int64_t`: INTEGER, INTEGER64, a DOUBLE integral within the fuzzy
//   tolerance, a STRING of a decimal integer ("int64"; -1)
// - `double`: INTEGER, DOUBLE, an INTEGER64 exact as a double ("double";
//   -1)
// - `std::optional<int>`, `std::optional<std::int64_t>`,
//   `std::optional<bool>`, `std::optional<std::string_view>`: undefined or null give the empty
//   value, anything else converts as the plain type
// - `std::pmr::vector<std::pmr::string>`: an ARRAY datum, or an array-like
//   script object, of STRINGs ("array" for the whole, "string" for an
//   element, whose path is arguments[i][j]; -1, or the code of an error the
//   script object reported)
// - `std::pmr::vector<int>`: the same with elements converted as `int`
//   ("int" for an element)
// - `zukp::ScriptObject *`: a script object ("object"; -1)
// - `kemd::Datum` (for a `const kemd::Datum &` parameter): any argument, a
//   shallow copy of its datum (the storage stays the argument's); never
//   fails
// - `zuku::Reader`: a reader over any argument with `allocator` and the
//   path arguments[index] (allocated from `allocator` and never freed: use
//   the call context's arena), so that later read errors name the
//   argument; never fails but for memory
// - `T *` for a native class T: a script object whose hosted native object
//   is a T (the run-time type name of T; -1); `std::optional<T *>` also
//   takes undefined and null as the empty value.
// Only the nullable (`std::optional`) forms accept undefined and null, so
// a missing argument, which reads as undefined, fails every other one.  An
// adapter that needs another type adds its converter as a specialisation
// of `ArgumentConverter` under the contract below; a type without one does
// not compile.
//
// Requires: `storage` is suitably aligned and large enough for a TYPE and
// holds no live object; the argument datum and what it refers to (string
// bytes, script objects) outlive the converted value.  Thread safety: the
// script thread (script objects are read); otherwise reentrant.
//
//   alignas(int) unsigned char storage[sizeof(int)];
//   int *width = zuku::ArgumentConverter<int>::convert(storage, 0, &args[0],
//                                                      context->allocator());

#include <zuku_typenameutil.h>

#include <zukp_garbagecollectable.h>

#include <cstdint>
#include <memory_resource>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}
namespace zukp {
class ScriptObject;
}

namespace kemt {
class Datetime;
}

namespace zuku {

class Reader;

// The contract of every `ArgumentConverter<TYPE>::convert` (storage, index
// of the argument, the argument datum, allocator) -> TYPE *: constructs a
// TYPE in `storage` from `*argument`, the script argument at position
// `index`, and returns it.  Strings and vectors use `allocator` (null: the
// default allocator), as does the text of a failure.  On a failure throws
// `zukt::ConversionException` as described above, with nothing left
// constructed in `storage`; the allocator's exceptions propagate the same
// way.  Only the types listed above have a converter.
template <class TYPE>
struct ArgumentConverter {
    static TYPE *convert(void              *storage,
                         int                index,
                         const kemd::Datum *argument,
                         kyrma::Allocator  *allocator)
    {
        static_assert(sizeof(TYPE) == 0, "no argument converter for TYPE");
        (void)storage, (void)index, (void)argument, (void)allocator;
        return nullptr;
    }
};

template <>
std::string_view *ArgumentConverter<std::string_view>::convert(
    void *, int, const kemd::Datum *, kyrma::Allocator *);
template <>
std::pmr::string *ArgumentConverter<std::pmr::string>::convert(
    void *, int, const kemd::Datum *, kyrma::Allocator *);
template <>
std::pmr::u16string *ArgumentConverter<std::pmr::u16string>::convert(
    void *, int, const kemd::Datum *, kyrma::Allocator *);
template <>
bool *ArgumentConverter<bool>::convert(
    void *, int, const kemd::Datum *, kyrma::Allocator *);
template <>
int *ArgumentConverter<int>::convert(
    void *, int, const kemd::Datum *, kyrma::Allocator *);
template <>
unsigned int *ArgumentConverter<unsigned int>::convert(
    void *, int, const kemd::Datum *, kyrma::Allocator *);
template <>
std::int64_t *ArgumentConverter<std::int64_t>::convert(
    void *, int, const kemd::Datum *, kyrma::Allocator *);
template <>
double *ArgumentConverter<double>::convert(
    void *, int, const kemd::Datum *, kyrma::Allocator *);
template <>
std::optional<int> *ArgumentConverter<std::optional<int>>::convert(
    void *, int, const kemd::Datum *, kyrma::Allocator *);
template <>
std::optional<std::int64_t> *
ArgumentConverter<std::optional<std::int64_t>>::convert(
    void *, int, const kemd::Datum *, kyrma::Allocator *);
template <>
std::optional<bool> *ArgumentConverter<std::optional<bool>>::convert(
    void *, int, const kemd::Datum *, kyrma::Allocator *);
template <>
std::optional<std::string_view> *
ArgumentConverter<std::optional<std::string_view>>::convert(
    void *, int, const kemd::Datum *, kyrma::Allocator *);
template <>
std::pmr::vector<std::pmr::string> *
ArgumentConverter<std::pmr::vector<std::pmr::string>>::convert(
    void *, int, const kemd::Datum *, kyrma::Allocator *);
template <>
std::pmr::vector<int> *ArgumentConverter<std::pmr::vector<int>>::convert(
    void *, int, const kemd::Datum *, kyrma::Allocator *);

template <>
kemt::Datetime *ArgumentConverter<kemt::Datetime>::convert(
    void *, int, const kemd::Datum *, kyrma::Allocator *);

template <>
kemd::Datum *ArgumentConverter<kemd::Datum>::convert(
    void *, int, const kemd::Datum *, kyrma::Allocator *);
template <>
Reader *ArgumentConverter<Reader>::convert(
    void *, int, const kemd::Datum *, kyrma::Allocator *);
template <>
struct ArgumentConverter<zukp::ScriptObject *> {
    static zukp::ScriptObject **convert(void              *storage,
                                        int                index,
                                        const kemd::Datum *argument,
                                        kyrma::Allocator  *allocator);
};

// The steps that the converters of pointers to native classes share; not
// for other callers.
struct ArgumentConverter_NativeUtil {
    // The hosted native object of `argument` when it is a script object
    // (type code 1, a non-null pointer) that hosts one; null otherwise.
    static zukp::GarbageCollectable *hostedObject(const kemd::Datum &argument);

    // Whether `argument` is undefined or NIL.
    static bool isNullOrUndefined(const kemd::Datum &argument);

    // Throws the type error (code -1) for `wanted`, `argument` and the
    // path of argument `index`.
    [[noreturn]] static void throwTypeError(std::string_view   wanted,
                                            const kemd::Datum &argument,
                                            int                index,
                                            kyrma::Allocator  *allocator);
};

template <class TYPE>
struct ArgumentConverter<TYPE *> {
    static_assert(std::is_class_v<TYPE>,
                  "pointers convert only to native classes");

    static TYPE **convert(void              *storage,
                          int                index,
                          const kemd::Datum *argument,
                          kyrma::Allocator  *allocator)
    {
        TYPE *object =
            dynamic_cast<TYPE *>(ArgumentConverter_NativeUtil::hostedObject(
                                                                   *argument));
        if (!object) {
            ArgumentConverter_NativeUtil::throwTypeError(
                      TypeNameUtil::name<TYPE>(), *argument, index, allocator);
        }
        return new (storage) TYPE *(object);
    }
};

template <class TYPE>
struct ArgumentConverter<std::optional<TYPE *>> {
    static std::optional<TYPE *> *convert(void              *storage,
                                          int                index,
                                          const kemd::Datum *argument,
                                          kyrma::Allocator  *allocator)
    {
        if (ArgumentConverter_NativeUtil::isNullOrUndefined(*argument)) {
            return new (storage) std::optional<TYPE *>();
        }
        TYPE *object;
        ArgumentConverter<TYPE *>::convert(&object, index, argument,
                                           allocator);
        return new (storage) std::optional<TYPE *>(object);
    }
};

}  // namespace zuku

#endif
