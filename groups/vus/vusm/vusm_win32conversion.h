#ifndef INCLUDED_VUSM_WIN32CONVERSION
#define INCLUDED_VUSM_WIN32CONVERSION

// Win32 structures as script values: a structure crosses to and from a
// script as a map whose keys are its member names, always in the
// structure's own order and each once.  Window adapters, the Win32, GDI,
// printing and keyboard adapters and the property store read their
// arguments and build their results with it; the desktop and native
// windows write sizes and mouse positions with it.
//
// Reading (`read...`) never throws: a failure leaves an ERROR datum in
// `*result` (untouched on success) whose text names the offending key's
// path, and the structure may then be partly filled (callers must not use
// it).  Three families, by structure:
// - strict (POINT, POINTL, RECT, MARGINS, RGBQUAD): each key must convert
//   ("Expected: int but received: undefined" for a missing one);
// - typed (MSG, WINDOWPLACEMENT): "Type Error: expected 'unsigned int',
//   but received '...' from <path>"; reading stops at the first error;
// - lenient (INPUT): only "type" is checked; other keys that are missing or
//   unusable leave their member 0.
// A value that is neither a map nor a script object fails with the wanted
// name "object".  Reading allocates its temporaries in a 512-byte stack
// buffer.
//
// Writing (`write...`) replaces `*result`'s value with a new map built in
// its allocator and returns `result`.  Numbers are written in three forms:
// signed (an INTEGER), unsigned-int (INTEGER below 2^31, else the DOUBLE of
// the unsigned value) and unsigned-long (INTEGER below 2^31, else an
// INTEGER64).
//
// Window handles travel as their low 32 bits: a handle read is that word
// sign-extended (so -1 and 4294967295 are both `HWND_TOPMOST`), a handle
// written is its low 32 bits as a signed number.
//
// This header also declares the binding layer's argument converters for
// `HWND` and `RECT`: bind an `HWND` parameter only where this header is
// included, or the generic native-pointer converter would take it.
//
// Thread safety: stateless.  Reading and writing run on the script thread
// (script objects and datums are the caller's); the memory queries may run
// on any thread.
//
//   kemd::ManagedDatum result(allocator);
//   RECT               rect;
//   vusm::Win32Conversion::readRect(&result, &rect, args[0], &path);
//   if (result.datum().type() == kemd::Datum::e_ERROR) { /* report */ }
//   vusm::Win32Conversion::writeRect(&result, rect);   // {left, top, right, bottom}

#include <zuku_argumentconverter.h>

#include <meft_usertypenamer.h>

#include <winbase_types.h>

#include <cstdint>

struct MARGINS;
struct MSG;
struct MSLLHOOKSTRUCT;
struct NCCALCSIZE_PARAMS;
struct POINTL;
struct PROPVARIANT;
struct RGBQUAD;
struct INPUT;
struct WINDOWPLACEMENT;
struct WINDOWPOS;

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

namespace vusm {

struct Win32Conversion {
    // ---- Reading.  `path` is where `value` sits among the call's
    // arguments (null: "<root>").

    // {"x", "y"}: int each.
    static void readPoint(kemd::ManagedDatum     *result,
                          POINT                  *out,
                          const kemd::Datum      &value,
                          const meft::ObjectPath *path = nullptr);

    // {"x", "y"}: int64 each, low 32 bits stored.
    static void readPointL(kemd::ManagedDatum     *result,
                           POINTL                 *out,
                           const kemd::Datum      &value,
                           const meft::ObjectPath *path = nullptr);

    // {"left", "top", "right", "bottom"}: int each.
    static void readRect(kemd::ManagedDatum     *result,
                         RECT                   *out,
                         const kemd::Datum      &value,
                         const meft::ObjectPath *path = nullptr);

    // "left", "right", "top", "bottom" (the member order): int each.
    static void readMargins(kemd::ManagedDatum     *result,
                            MARGINS                *out,
                            const kemd::Datum      &value,
                            const meft::ObjectPath *path = nullptr);

    // {"red", "green", "blue"}: int each, low 8 bits kept without a range
    // check; `rgbReserved` 0.
    static void readColor(kemd::ManagedDatum     *result,
                          RGBQUAD                *out,
                          const kemd::Datum      &value,
                          const meft::ObjectPath *path = nullptr);

    // A number the int64 conversion accepts ("int64" else) within
    // [-2^31, 2^32 - 1] (the type error "int" else); `*out` is its low 32
    // bits, sign-extended.
    static void readWindowHandle(kemd::ManagedDatum     *result,
                                 HWND                   *out,
                                 const kemd::Datum      &value,
                                 const meft::ObjectPath *path = nullptr);

    // The window handle as the binding layer's converter reads it: as
    // `readWindowHandle`, except that a value the int64 conversion rejects
    // throws the reader's `zukt::ConversionException` ("Expected: int64
    // but received: ...") to the caller; `namer` names user-defined values
    // in the range error.
    static void readInt64(kemd::ManagedDatum        *result,
                          HWND                      *out,
                          const kemd::Datum         &value,
                          const meft::ObjectPath    *path,
                          const meft::UserTypeNamer &namer = nullptr);

    // {"hwnd": handle, "message": unsigned int, "wParam": unsigned int,
    // "lParam": long, "time": unsigned long, "pt": POINT}.
    static void readMsg(kemd::ManagedDatum     *result,
                        MSG                    *out,
                        const kemd::Datum      &value,
                        const meft::ObjectPath *path = nullptr);

    // {"length", "flags", "showCmd": unsigned int; "ptMinPosition",
    // "ptMaxPosition": POINT; "rcNormalPosition": RECT}; "length" is stored
    // as given.
    static void readWindowPlacement(kemd::ManagedDatum     *result,
                                    WINDOWPLACEMENT        *out,
                                    const kemd::Datum      &value,
                                    const meft::ObjectPath *path = nullptr);

    // Zeroes `*out`, then by "type" (a string, compared exactly):
    // "keyboard" {"wVk", "wScan", "dwFlags", "time", "dwExtraInfo"},
    // "mouse" {"dx", "dy", "mouseData", "dwFlags", "dwExtraInfo"},
    // "hardware" {"uMsg", "wParamL", "wParamH"}, read leniently (16-bit
    // members keep the low 16 bits, "dwExtraInfo" the low 32 bits of an
    // int64).  Another text: "Unknown 'type' specified" (code 1).
    static void readInput(kemd::ManagedDatum     *result,
                          INPUT                  *out,
                          const kemd::Datum      &value,
                          const meft::ObjectPath *path = nullptr);

    // A string in the braced registry form of an identifier.  A text that
    // does not parse fails with "Expected: GUID but received: string" and
    // leaves `*out` zero.
    static void readGuid(kemd::ManagedDatum     *result,
                         GUID                   *out,
                         const kemd::Datum      &value,
                         const meft::ObjectPath *path = nullptr);

    // Fills `*out` (whose old content is not freed) by the kind of
    // `value`: INTEGER `VT_I4`, DOUBLE `VT_R8`, STRING `VT_LPWSTR` (a
    // task-allocated UTF-16 copy; all zero when that cannot be allocated),
    // BOOLEAN `VT_BOOL`, INTEGER64 `VT_I8`; anything else `VT_EMPTY`
    // through `PropVariantClear`.
    static void readPropVariant(PROPVARIANT *out, const kemd::Datum &value);

    // ---- Writing: each returns `result`.

    static kemd::ManagedDatum *writePoint(kemd::ManagedDatum *result,
                                          const POINT        &point);

    // {"width", "height"}.
    static kemd::ManagedDatum *writeSize(kemd::ManagedDatum *result,
                                         const SIZE         &size);

    static kemd::ManagedDatum *writeRect(kemd::ManagedDatum *result,
                                         const RECT         &rect);

    // {"red", "green", "blue"}.
    static kemd::ManagedDatum *writeColor(kemd::ManagedDatum *result,
                                          const RGBQUAD      &color);

    static kemd::ManagedDatum *writeMsg(kemd::ManagedDatum *result,
                                        const MSG          &message);

    // {"hwnd", "hwndInsertAfter", "x", "y", "width", "height", "flags"}.
    static kemd::ManagedDatum *writeWindowPos(kemd::ManagedDatum *result,
                                              const WINDOWPOS    &position);

    // {"rects": [three RECT maps], "windowPos": the WINDOWPOS `lppos`
    // points to}; `lppos` must be valid.
    static kemd::ManagedDatum *writeNcCalcSizeParams(
                                       kemd::ManagedDatum      *result,
                                       const NCCALCSIZE_PARAMS &params);

    // {"pt", "mouseData", "flags", "time", "dwExtraInfo"}.
    static kemd::ManagedDatum *writeMouseHookData(
                                          kemd::ManagedDatum   *result,
                                          const MSLLHOOKSTRUCT &data);

    // `VT_R4`, `VT_R8` a DOUBLE (NaN the NaN datum), `VT_BOOL` a BOOLEAN,
    // `VT_INT` an INTEGER, `VT_LPSTR` the bytes as they are, `VT_LPWSTR`
    // the text as UTF-8; every other type (`VT_I4` and `VT_I8` among them)
    // NIL.
    static kemd::ManagedDatum *writePropVariant(kemd::ManagedDatum *result,
                                                const PROPVARIANT  &value);

    // ---- Memory queries of process `processId` (0: this process).
    // Each returns 0, or a Win32 error code: `ERROR_INVALID_PARAMETER` for
    // a process that does not exist, `ERROR_ACCESS_DENIED` for one whose
    // figures cannot be read.  Figures are 64-bit: 32-bit sums would wrap
    // on this address space.

    // The nine counters, from /proc/<pid>/status and stat: page faults
    // (minflt + majflt), peak working set (VmHWM), working set (VmRSS),
    // the four pool quotas (no counterpart: 0), pagefile usage (VmSize)
    // and its peak (VmPeak).  On failure the outputs are untouched.
    static int getProcessMemoryCounters(std::uint64_t *pageFaultCount,
                                        std::uint64_t *peakWorkingSetSize,
                                        std::uint64_t *workingSetSize,
                                        std::uint64_t *quotaPeakPagedPoolUsage,
                                        std::uint64_t *quotaPagedPoolUsage,
                                        std::uint64_t *quotaPeakNonPagedPoolUsage,
                                        std::uint64_t *quotaNonPagedPoolUsage,
                                        std::uint64_t *pagefileUsage,
                                        std::uint64_t *peakPagefileUsage,
                                        unsigned       processId);

    // The address space from /proc/<pid>/maps: accessible mappings
    // committed, inaccessible private ones reserved, the gaps up to the top
    // of user space free.  The outputs are zeroed first.
    static int getVirtualMemoryTotals(std::uint64_t *committed,
                                      std::uint64_t *reserved,
                                      std::uint64_t *free,
                                      std::uint64_t *largestFree,
                                      std::uint64_t *freeRegions,
                                      unsigned       processId);
};

}  // namespace vusm

namespace zuku {

// Argument `index` as a window handle (`Win32Conversion::readInt64`): a
// range error becomes a `zukt::ConversionException` with its code and
// text; a value that is not a number throws the reader's exception.
template <>
struct ArgumentConverter<HWND> {
    static HWND *convert(void              *storage,
                         int                index,
                         const kemd::Datum *argument,
                         kyrma::Allocator  *allocator);
};

// Argument `index` as a rectangle (`Win32Conversion::readRect`); a failure
// becomes a `zukt::ConversionException` with its code and text.
template <>
struct ArgumentConverter<RECT> {
    static RECT *convert(void              *storage,
                         int                index,
                         const kemd::Datum *argument,
                         kyrma::Allocator  *allocator);
};

}  // namespace zuku

#endif
