#ifndef INCLUDED_VUSA_WIN32RESULTCONVERSION
#define INCLUDED_VUSA_WIN32RESULTCONVERSION

// The script values of the Win32 adapter's native results, beyond the
// binding layer's own (booleans, `int`, `unsigned int`, strings, datums by
// value and by reference: zuku_valueconverter.h):
// - window and monitor handles: the INTEGER of the handle's low 32 bits
//   read as signed, 0 for none (`AdapterValueUtil::handleToDatum`);
// - `Win32UnsignedLong`: INTEGER up to 2147483647, else an INTEGER64;
// - `Win32TickCount` (the 64-bit tick count): always an INTEGER64;
// - `POINT`: the map {x, y}; `meft::Optional<MSG>`: nil when empty, else
//   the map {hwnd, message, wParam, lParam, time, pt}.
// Every one gives nil when the call context holds an error after the
// native ran; a structure writer's failure becomes the context's error.
//
// The structure conversions are also callable on their own (`fromPoint`,
// `fromOptionalMsg`, `fromMouseHookData`, `fromRect`), for bound members
// of other classes that produce these structures.
//
// Thread safety: the script thread (as the values).
//
//   kemd::Datum point = vusa::Win32ResultConversion::fromPoint(context, POINT{3, 4});

#include <vusa_adaptervalueutil.h>

#include <zuku_callutil.h>
#include <zuku_valueconverter.h>

#include <meft_optional.h>

#include <winuser_desktop.h>
#include <winuser_messagenumbers.h>
#include <winuser_types.h>

#include <cstdint>
#include <memory_resource>
#include <string>

namespace kemd {
class Datum;
}
namespace zukt {
class CallContext;
}

namespace vusa {

// A DWORD result whose script value above 2^31 - 1 is a 64-bit integer
// (the native `unsigned long` of the Win32 signatures).
struct Win32UnsignedLong {
    DWORD value;
};

// The 64-bit tick count result (always a 64-bit integer for scripts).
struct Win32TickCount {
    ULONGLONG value;
};

struct Win32ResultConversion {
    // The map {x, y} of `point` in the context's allocator; nil when the
    // context holds an error, or when the writer fails (its error then
    // moves into the context).
    static kemd::Datum fromPoint(zukt::CallContext *context, const POINT &point);

    // Nil for an empty `message`, else its map as `fromPoint` does.
    static kemd::Datum fromOptionalMsg(zukt::CallContext *context,
                                       const meft::Optional<MSG> &message);

    // Writes the map {pt, mouseData, flags, time, dwExtraInfo} of `data`
    // into `*result` with `allocator` (null: the default).  Returns 0, or
    // -1 with `*error` set (code and message of the writer's error; the
    // message stays valid while `*result` holds it).
    static int fromMouseHookData(kemd::ManagedDatum   *result,
                                 kemd::DatumError     *error,
                                 const MSLLHOOKSTRUCT &data);

    // The same for the map {left, top, right, bottom} of `rect`.
    static int fromRect(kemd::ManagedDatum *result, kemd::DatumError *error, const RECT &rect);

    // The INTEGER or DOUBLE of an `unsigned int` result.
    static kemd::Datum fromUnsignedInt(unsigned int value);

    // The INTEGER or INTEGER64 of an `unsigned long` result (no
    // allocation: the value fits the inline form).
    static kemd::Datum fromUnsignedLong(DWORD value, kyrma::Allocator *allocator);
};

}  // namespace vusa

namespace zuku {

template <>
struct ResultConverter<HWND> {
    static kemd::Datum wrap(zukt::CallContext *context, HWND value);
};

template <>
struct ResultConverter<HMONITOR> {
    static kemd::Datum wrap(zukt::CallContext *context, HMONITOR value);
};

template <>
struct ResultConverter<vusa::Win32UnsignedLong> {
    static kemd::Datum wrap(zukt::CallContext *context, vusa::Win32UnsignedLong value);
};

template <>
struct ResultConverter<vusa::Win32TickCount> {
    static kemd::Datum wrap(zukt::CallContext *context, vusa::Win32TickCount value);
};

template <>
struct ResultConverter<POINT> {
    static kemd::Datum wrap(zukt::CallContext *context, const POINT &value);
};

template <>
struct ResultConverter<meft::Optional<MSG>> {
    static kemd::Datum wrap(zukt::CallContext *context, const meft::Optional<MSG> &value);
};

}  // namespace zuku

#endif
