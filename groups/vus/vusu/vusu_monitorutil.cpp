#include <vusu_monitorutil.h>

#include <zukt_scriptvalue.h>

#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <winuser_desktop.h>

#include <vector>

namespace vusu {
namespace {

BOOL collectMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data)
{
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, &info)) {
        reinterpret_cast<std::vector<MONITORINFO> *>(data)->push_back(info);
    }
    return TRUE;  // one unreadable monitor does not hide the others
}

bool enumerate(std::vector<MONITORINFO> *monitors)
{
    return EnumDisplayMonitors(nullptr, nullptr, &collectMonitor,
                               reinterpret_cast<LPARAM>(monitors));
}

kemd::Datum rectangle(const RECT &rect, kyrma::Allocator *allocator)
{
    kemd::DatumMapBuilder builder(4, allocator);
    builder.pushBack("left", kemd::Datum::createInteger(rect.left));
    builder.pushBack("right", kemd::Datum::createInteger(rect.right));
    builder.pushBack("top", kemd::Datum::createInteger(rect.top));
    builder.pushBack("bottom", kemd::Datum::createInteger(rect.bottom));
    return builder.commit();
}

kemd::Datum description(const MONITORINFO &info, kyrma::Allocator *allocator)
{
    kemd::DatumMapBuilder builder(3, allocator);
    builder.pushBack("fullRect", rectangle(info.rcMonitor, allocator));
    builder.pushBack("workingRect", rectangle(info.rcWork, allocator));
    builder.pushBack("primary",
                     kemd::Datum::createBoolean((info.dwFlags & MONITORINFOF_PRIMARY) != 0));
    return builder.commit();
}

}  // close unnamed namespace

void MonitorUtil::getDesktopGeometry(kemd::ManagedDatum *result)
{
    std::vector<MONITORINFO> monitors;
    if (!enumerate(&monitors)) {
        result->assign(zukt::ScriptValue::undefined());
        return;
    }
    kyrma::Allocator       *allocator = result->allocator();
    kemd::DatumArrayBuilder builder(int(monitors.size()), allocator);
    for (const MONITORINFO &info : monitors) {
        const kemd::Datum monitor = description(info, allocator);
        builder.append(&monitor, 1);
    }
    result->adopt(builder.commit());
}

bool MonitorUtil::getMonitorRect(int index, RECT *rect)
{
    if (!rect || index < 0) {
        return false;
    }
    std::vector<MONITORINFO> monitors;
    if (!enumerate(&monitors) || std::size_t(index) >= monitors.size()) {
        return false;
    }
    *rect = monitors[std::size_t(index)].rcMonitor;
    return true;
}

}  // namespace vusu
