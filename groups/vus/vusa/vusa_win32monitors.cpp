#include <vusa_win32monitors.h>

#include <vusa_win32windows.h>

#include <vusm_win32conversion.h>

#include <kemb_charconvertutf16.h>
#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <winuser_defproc.h>

#include <cstring>

namespace vusa {
namespace {

BOOL monitorEnumProc(HMONITOR monitor, HDC, LPRECT, LPARAM callback)
{
    return Win32Windows::callEnumerationCallback(reinterpret_cast<zukp::ScriptObject *>(callback),
                                                 reinterpret_cast<HWND>(monitor))
               ? TRUE
               : FALSE;
}

kemd::Datum monitorRect(const RECT &rect, kyrma::Allocator *allocator)
{
    kemd::ManagedDatum holder(allocator);
    vusm::Win32Conversion::writeRect(&holder, rect);
    return holder.release();
}

}  // close unnamed namespace

const kemd::Datum &Win32Monitors::enumDisplayMonitors(kemd::ManagedDatum *result,
                                                      zukp::ScriptObject *callback)
{
    if (Win32Windows::checkCallback(result, callback)) {
        EnumDisplayMonitors(nullptr, nullptr, &monitorEnumProc, reinterpret_cast<LPARAM>(callback));
    }
    return result->datum();
}

const kemd::Datum &Win32Monitors::getMonitorInfo(kemd::ManagedDatum *result, HMONITOR monitor)
{
    MONITORINFOEXW info;
    std::memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    GetMonitorInfoW(monitor, reinterpret_cast<MONITORINFO *>(&info));
    // Never read past the 32 units, terminated or not.
    std::u16string_view device(info.szDevice, 32);
    device = device.substr(0, device.find(u'\0'));
    std::string name;
    kemb::CharConvertUtf16::utf16ToUtf8(&name, device);

    kyrma::Allocator     *allocator = result->allocator();
    kemd::DatumMapBuilder builder(4, allocator);
    builder.pushBack("rcMonitor", monitorRect(info.rcMonitor, allocator));
    builder.pushBack("rcWork", monitorRect(info.rcWork, allocator));
    builder.pushBack("dwFlags", kemd::Datum::createInteger(int(info.dwFlags)));
    builder.pushBack("device", kemd::Datum::copyString(name, allocator));
    result->adopt(builder.commit());
    return result->datum();
}

HMONITOR Win32Monitors::monitorFromPoint(POINT point, Win32UnsignedLong flags)
{
    return MonitorFromPoint(point, flags.value);
}

HMONITOR Win32Monitors::monitorFromRect(RECT rect, Win32UnsignedLong flags)
{
    return MonitorFromRect(&rect, flags.value);
}

HMONITOR Win32Monitors::monitorFromWindow(HWND window, Win32UnsignedLong flags)
{
    return MonitorFromWindow(window, flags.value);
}

int Win32Monitors::getSystemMetrics(int index)
{
    return GetSystemMetrics(index);
}

}  // namespace vusa
