#ifndef INCLUDED_VUSA_WINDOWRESULTREADER
#define INCLUDED_VUSA_WINDOWRESULTREADER

// The readers of what a window listener returns for the two events that
// reshape a window frame, into the native structures of the messages:
// - "ncCalcSize" (`WM_NCCALCSIZE`): {returnCode, type, value}, where type
//   "ncCalcSizeParams" gives value {rects: [three {left, top, right,
//   bottom}], windowPos: {x, y, width, height, flags}} for the whole
//   `NCCALCSIZE_PARAMS`, and type "rect" gives value {left, top, right,
//   bottom} for its first rectangle;
// - "frameChanging" (`WM_WINDOWPOSCHANGING`): {x, y, width, height, flags}
//   for the `WINDOWPOS`.
// The returned value is a script object (read through the engine) or a
// datum map.  A read either writes every field it reads or none: values
// are read into a copy and written back only once all of them converted,
// so that a mistyped field never leaves the frame half changed for the
// default handling that follows a refusal.
//
// Thread safety: the script thread (script objects are read); stateless.
//
//   std::string error;
//   int         code = 0;
//   if (!vusa::WindowResultReader::readNcCalcSize(&code, &error, &params, result, arena))
//       KIVL_LOG_ERROR << error;   // when not empty

#include <winbase_types.h>

#include <string>

struct NCCALCSIZE_PARAMS;
struct WINDOWPOS;

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}

namespace vusa {

struct WindowResultReader {
    // The listener's "ncCalcSize" `result` for `*params` (whose `lppos`, when
    // not null, is written too).  Reads "returnCode" (an INTEGER, stored
    // in `*returnCode` as soon as it is read), "type" (a string) and
    // "value".  Returns true when every field converted and `*params` was
    // written.  Otherwise false with `*params` untouched and `*error` the
    // text to log: empty for the result false (no answer); "Invalid object
    // returned after handling `ncCalcSize` message." for a value that is
    // no object; the unknown-type text; or a conversion's message with the
    // field's path ("... from ncCalcSize.value.rects[1].top").  Temporary
    // readers go to `allocator` (a local arena; never freed here).
    static bool readNcCalcSize(int               *returnCode,
                               std::string       *error,
                               NCCALCSIZE_PARAMS *params,
                               const kemd::Datum &result,
                               kyrma::Allocator  *allocator);

    // The rectangle `value` ({left, top, right, bottom}, integers or whole
    // numbers in range) into `*rect`, all or nothing; false with the
    // conversion's message in `*error`.
    static bool readRect(std::string       *error,
                         RECT              *rect,
                         const kemd::Datum &value,
                         kyrma::Allocator  *allocator);

    // The object the listener's "frameChanging" got and changed: its "x",
    // "y", "width", "height" and "flags" (each an INTEGER) into `*position`
    // (x, y, cx, cy, flags); false, with `*position` untouched, when one
    // is missing or is not an integer.
    static bool readFrameChanging(WINDOWPOS         *position,
                                  const kemd::Datum &object,
                                  kyrma::Allocator  *allocator);
};

}  // namespace vusa

#endif
