#ifndef INCLUDED_VUSA_WIN32MONITORS
#define INCLUDED_VUSA_WIN32MONITORS

// The natives of the Win32 adapter's monitor methods: enumerating the
// display monitors, finding the monitor of a point, a rectangle or a
// window, reading a monitor's geometry, work area, flags and device name,
// and the system metrics.  Monitor handles cross as integers.
//
// `enumDisplayMonitors` follows the protocol of `enumWindows`
// (vusa_win32windows.h): a function called once per monitor with its
// handle; undefined, null or false stops.  `getMonitorInfo` fills a zeroed
// structure, so an unknown handle gives zero rectangles, flags 0 and an
// empty device name rather than stale memory.
//
// Thread safety: the script thread.
//
//   // script: win32.enumDisplayMonitors(function (m) { ms.push(m); return true; });
//   //         var info = win32.getMonitorInfo(ms[0]);   // {rcMonitor, rcWork, dwFlags, device}

#include <vusa_win32argumentlist.h>

#include <winuser_desktop.h>

namespace vusa {

struct Win32Monitors {
    static const kemd::Datum &enumDisplayMonitors(kemd::ManagedDatum *result,
                                                  zukp::ScriptObject *callback);

    // {"rcMonitor", "rcWork", "dwFlags", "device"} of `monitor`.
    static const kemd::Datum &getMonitorInfo(kemd::ManagedDatum *result, HMONITOR monitor);

    static HMONITOR monitorFromPoint(POINT point, Win32UnsignedLong flags);
    static HMONITOR monitorFromRect(RECT rect, Win32UnsignedLong flags);
    static HMONITOR monitorFromWindow(HWND window, Win32UnsignedLong flags);
    static int      getSystemMetrics(int index);
};

}  // namespace vusa

#endif
