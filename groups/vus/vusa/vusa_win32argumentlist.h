#ifndef INCLUDED_VUSA_WIN32ARGUMENTLIST
#define INCLUDED_VUSA_WIN32ARGUMENTLIST

// The argument lists of the Win32 adapter's natives: the parameter types
// its signatures use beyond the binding layer's own, their converters, and
// `Win32ArgumentList::bind`, which makes the script function of one plain
// native (conversions from argument 0, a result slot when the native takes
// a `kemd::ManagedDatum *` first, the result wrapped, a result error winning
// over a slot error; zuku_callutil.h has the whole path).
//
// Parameter types and what scripts may pass (failure text; code):
// - `HWND`, `HMONITOR`: a number the int64 conversion reads, within
//   [-2^31, 2^32 - 1], its low 32 bits ("Expected: int64 but received:
//   <type>"; 1 — "int" for a number out of range; -1)
// - `Win32Long`: INTEGER, or INTEGER64 within the signed 32-bit range; no
//   floating-point number ("long"; -1)
// - `Win32UnsignedLong`: INTEGER >= 0, or INTEGER64 up to 4294967295; no
//   floating-point number ("unsigned long"; -1)
// - `POINT`, `RECT`, `WINDOWPLACEMENT`, `MSG`: an object or map with the
//   structure's keys (vusm_win32conversion.h; "Expected: object ..." or
//   the failing key's path; 1, or -1 for the typed keys)
// - `meft::Optional<POINT>`: undefined or null give none; else as `POINT`
// - `NullableWideString`: undefined or null give none; else a string of
//   valid UTF-8 as UTF-16 ("string", "UTF-8 string"; -1)
// - `Win32HandleList`: an array (datum or script array-like) of `int`
//   elements, at most 1,073,741,823 ("array" for the whole, "int" for an
//   element at arguments[i][j]; -1; "vector<...>::reserve(newCapacity):
//   vector too long" for a longer claim; 1)
// - `Win32InputList`: the same with input records (`readInput`), at most
//   153,391,689.
// The binding layer's converters serve the rest (`int`, `unsigned int`,
// `bool`, `std::string_view` and its nullable form, `std::int64_t`,
// `kemd::Datum`, `zuku::Reader`, `zukp::ScriptObject *`, `BitmapArgument`).
//
// Thread safety: the script thread (script objects are read).
//
//   blueprint->addMethod("showWindow", vusa::Win32ArgumentList::bind(&Win32Windows::showWindow));

#include <vusa_win32resultconversion.h>

#include <vusm_win32conversion.h>

#include <zuku_argumentconverter.h>
#include <zuku_callutil.h>

#include <zukt_blueprint.h>

#include <meft_optional.h>

#include <winuser_input.h>
#include <winuser_position.h>
#include <winuser_types.h>

#include <cstddef>
#include <memory_resource>
#include <optional>
#include <string>
#include <vector>

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}

namespace vusa {

// A script long: 32 bits, signed (the native `long` of the signatures).
struct Win32Long {
    LONG value;
};

// A UTF-16 text that a script may leave out (undefined or null).
typedef std::optional<std::pmr::u16string> NullableWideString;

// The handle list of a wait: `int` elements.
struct Win32HandleList {
    static constexpr std::size_t k_MAX_LENGTH = 1073741823;

    explicit Win32HandleList(std::pmr::memory_resource *memory) : handles(memory) {}

    std::pmr::vector<int> handles;
};

// The input records of an injection.
struct Win32InputList {
    static constexpr std::size_t k_MAX_LENGTH = 153391689;

    explicit Win32InputList(std::pmr::memory_resource *memory) : inputs(memory) {}

    std::pmr::vector<INPUT> inputs;
};

struct Win32ArgumentList {
    // The script function of the plain native `function` (a function
    // pointer or a function object with one call operator).
    template <class FUNCTION>
    static zukt::NativeFunction bind(FUNCTION function)
    {
        return [function](zukp::ScriptObject *, zukt::CallContext *context,
                          const zukt::CallArgs &arguments) {
            return zuku::CallUtil::invokeFunction(function, context, arguments);
        };
    }

    // Reads the sequence `source` (argument `index`) into `*result`;
    // returns 0, or -1 with `*error` set (its text from `allocator`).
    static int toHandleList(kemd::DatumError  *error,
                            kyrma::Allocator  *allocator,
                            Win32HandleList   *result,
                            const kemd::Datum &source,
                            int                index);
    static int toInputList(kemd::DatumError  *error,
                           kyrma::Allocator  *allocator,
                           Win32InputList    *result,
                           const kemd::Datum &source,
                           int                index);
};

}  // namespace vusa

namespace zuku {

template <>
struct ArgumentConverter<HMONITOR> {
    static HMONITOR *convert(void *, int, const kemd::Datum *, kyrma::Allocator *);
};

template <>
struct ArgumentConverter<vusa::Win32Long> {
    static vusa::Win32Long *convert(void *, int, const kemd::Datum *, kyrma::Allocator *);
};

template <>
struct ArgumentConverter<vusa::Win32UnsignedLong> {
    static vusa::Win32UnsignedLong *convert(void *, int, const kemd::Datum *, kyrma::Allocator *);
};

template <>
struct ArgumentConverter<POINT> {
    static POINT *convert(void *, int, const kemd::Datum *, kyrma::Allocator *);
};

template <>
struct ArgumentConverter<meft::Optional<POINT>> {
    static meft::Optional<POINT> *convert(void *, int, const kemd::Datum *, kyrma::Allocator *);
};

template <>
struct ArgumentConverter<MSG> {
    static MSG *convert(void *, int, const kemd::Datum *, kyrma::Allocator *);
};

template <>
struct ArgumentConverter<WINDOWPLACEMENT> {
    static WINDOWPLACEMENT *convert(void *, int, const kemd::Datum *, kyrma::Allocator *);
};

template <>
struct ArgumentConverter<vusa::NullableWideString> {
    static vusa::NullableWideString *convert(void *, int, const kemd::Datum *, kyrma::Allocator *);
};

template <>
struct ArgumentConverter<vusa::Win32HandleList> {
    static vusa::Win32HandleList *convert(void *, int, const kemd::Datum *, kyrma::Allocator *);
};

template <>
struct ArgumentConverter<vusa::Win32InputList> {
    static vusa::Win32InputList *convert(void *, int, const kemd::Datum *, kyrma::Allocator *);
};

}  // namespace zuku

#endif
