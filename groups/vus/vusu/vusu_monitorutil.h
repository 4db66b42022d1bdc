#ifndef INCLUDED_VUSU_MONITORUTIL
#define INCLUDED_VUSU_MONITORUTIL

// The display monitors as scripts and desktop windows see them: every
// monitor's full rectangle, work area and whether it is the primary one, in
// virtual-screen coordinates and in the system's order of enumeration.
//
// Thread safety: the GUI thread.
//
//   kemd::ManagedDatum geometry(allocator);
//   vusu::MonitorUtil::getDesktopGeometry(&geometry);   // [{fullRect, workingRect, primary}, ...]
//   RECT rect;
//   if (vusu::MonitorUtil::getMonitorRect(1, &rect)) { ... }

#include <winuser_types.h>

namespace kemd {
class ManagedDatum;
}

namespace vusu {

struct MonitorUtil {
    // Stores in `result` an ARRAY of one MAP per monitor: "fullRect" and
    // "workingRect" (MAPs of the INTEGERs "left", "right", "top",
    // "bottom") and "primary" (BOOLEAN).  A monitor whose information
    // cannot be read is skipped; a failed enumeration stores undefined.
    static void getDesktopGeometry(kemd::ManagedDatum *result);

    // Copies the full rectangle of monitor `index` into `*rect` and returns
    // true; false (leaving `*rect` as it is) for a null `rect`, a negative
    // index, an index past the last monitor or a failed enumeration.
    static bool getMonitorRect(int index, RECT *rect);
};

}  // namespace vusu

#endif
