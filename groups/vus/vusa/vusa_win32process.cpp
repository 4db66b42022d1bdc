#include <vusa_win32process.h>

#include <vusa_adaptervalueutil.h>
#include <vusa_win32apiadapter.h>
#include <vusa_win32error.h>

#include <vusm_dwmapiutil.h>

#include <zukt_conversionexception.h>
#include <zuku_callutil.h>
#include <zuku_reader.h>

#include <kemb_charconvertutf16.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <kivl_log.h>
#include <kivl_logstream.h>

#include <winbase_createprocess.h>
#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_processinfo.h>
#include <winbase_system.h>

#include <wincom_taskmem.h>
#include <wincom_unknown.h>

#include <winuser_inputdesktop.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace vusa {
namespace {

KIVL_LOG_SET_CATEGORY("VUSA.WIN32APIADAPTER");

const DWORD k_GENERIC_READ = 0x80000000;

HANDLE handleOf(int value)
{
    return reinterpret_cast<HANDLE>(std::intptr_t(value));
}

ULONGLONG count(const FILETIME &time)
{
    return (ULONGLONG(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

kemd::Datum int64(ULONGLONG value, kyrma::Allocator *allocator)
{
    return kemd::Datum::createInteger64(std::int64_t(value), allocator);
}

// The process of `processId` (0: the current one) opened for `access`;
// an empty owner with "Failed to open process" in `*result` otherwise.
OwnedHandle openProcess(kemd::ManagedDatum *result, DWORD access, int processId)
{
    if (processId == 0) {
        return AdapterValueUtil::makeOwnedHandle(nullptr);  // the pseudo handle needs no owner
    }
    OwnedHandle owned = AdapterValueUtil::makeOwnedHandle(OpenProcess(access, FALSE, DWORD(processId)));
    if (!owned) {
        Win32Error::setErrorWithSystemMessage(result, "Failed to open process");
    }
    return owned;
}

HANDLE processHandle(const OwnedHandle &owned, int processId)
{
    return processId == 0 ? GetCurrentProcess() : owned.get();
}

// Applies `reader`'s truthy startup options to `*info`; the wide strings
// live in `*desktop` and `*title`.
void readStartupOptions(STARTUPINFOW        *info,
                        std::pmr::u16string *desktop,
                        std::pmr::u16string *title,
                        const zuku::Reader  &options)
{
    if (options.type() == zuku::Reader::e_UNDEFINED || options.type() == zuku::Reader::e_NULL) {
        return;
    }
    const zuku::Reader d = options.property("desktop");
    if (!d.isFalsy()) {
        d.readValue(desktop);
        info->lpDesktop = desktop->data();
    }
    const zuku::Reader t = options.property("title");
    if (!t.isFalsy()) {
        t.readValue(title);
        info->lpTitle = title->data();
    }
    struct Field {
        const char *name;
        DWORD      *field;
    };
    const Field fields[] = {{"x", &info->dwX},
                            {"y", &info->dwY},
                            {"xSize", &info->dwXSize},
                            {"ySize", &info->dwYSize},
                            {"xCountChars", &info->dwXCountChars},
                            {"yCountChars", &info->dwYCountChars},
                            {"fillAttribute", &info->dwFillAttribute}};
    for (const Field &f : fields) {
        const zuku::Reader value = options.property(f.name);
        if (!value.isFalsy()) {
            *f.field = DWORD(value.toInt());
        }
    }
    const zuku::Reader show = options.property("showWindow");
    if (!show.isFalsy()) {
        info->wShowWindow = WORD(show.toInt());
    }
    const zuku::Reader flags = options.property("flags");
    if (!flags.isFalsy()) {
        info->dwFlags = DWORD(flags.toInt());
    }
}

}  // close unnamed namespace

kemd::Datum Win32Process::createProcess(kemd::ManagedDatum *result,
                                        NullableWideString  applicationName,
                                        NullableWideString  commandLine,
                                        const zuku::Reader &,
                                        const zuku::Reader &,
                                        bool                inheritHandles,
                                        int                 creationFlags,
                                        const zuku::Reader &,
                                        NullableWideString  currentDirectory,
                                        const zuku::Reader &startupOptions)
{
    kemma::LocalSequentialAllocator<1024> arena(result->allocator());
    STARTUPINFOW                          info;
    std::memset(&info, 0, sizeof info);
    info.cb = 68;
    std::pmr::u16string desktop(&arena);
    std::pmr::u16string title(&arena);
    try {
        readStartupOptions(&info, &desktop, &title, startupOptions);
    }
    catch (const zukt::ConversionException &exception) {
        zuku::CallUtil::setConversionErrorDatum(result, exception);
        return result->datum();
    }
    PROCESS_INFORMATION process;
    std::memset(&process, 0, sizeof process);
    const BOOL started = CreateProcessW(
        applicationName ? applicationName->c_str() : nullptr,
        commandLine ? commandLine->data() : nullptr, nullptr, nullptr,
        inheritHandles ? TRUE : FALSE, DWORD(creationFlags), nullptr,
        currentDirectory ? currentDirectory->c_str() : nullptr, &info, &process);
    if (!started) {
        Win32Error::setErrorWithSystemMessage(result, "Failed to create process");
        return result->datum();
    }
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    kyrma::Allocator     *allocator = result->allocator();
    kemd::DatumMapBuilder builder(2, allocator);
    builder.pushBack("processId", int64(process.dwProcessId, allocator));
    builder.pushBack("threadId", int64(process.dwThreadId, allocator));
    result->adopt(builder.commit());
    return result->datum();
}

double Win32Process::cpuTime(ULONGLONG kernel, ULONGLONG user, DWORD processors)
{
    const double seconds = double(kernel + user) / 1e7;
    return seconds / double(processors) * 100.0;
}

kemd::Datum Win32Process::getProcessInformation(kemd::ManagedDatum *result, int processId)
{
    // A process that cannot be opened reads as zeros, without an error.
    OwnedHandle owned = AdapterValueUtil::makeOwnedHandle(
        processId == 0 ? nullptr : OpenProcess(PROCESS_ALL_ACCESS, FALSE, DWORD(processId)));
    const HANDLE process = processHandle(owned, processId);

    kemd::Datum                privateUsage = kemd::Datum::createInteger(0);
    kemd::Datum                workingSet   = kemd::Datum::createInteger(0);
    kemd::Datum                cpu          = kemd::Datum::createInteger(0);
    PROCESS_MEMORY_COUNTERS_EX counters;
    std::memset(&counters, 0, sizeof counters);
    counters.cb = sizeof counters;
    if (process && GetProcessMemoryInfo(process, &counters, sizeof counters)) {
        privateUsage = kemd::Datum::createDouble(double(counters.PrivateUsage));
        workingSet   = kemd::Datum::createDouble(double(counters.WorkingSetSize));
    }
    FILETIME created, exited, kernel, user;
    if (process && GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        SYSTEM_INFO system;
        std::memset(&system, 0, sizeof system);
        GetSystemInfo(&system);
        const double value = cpuTime(count(kernel), count(user), system.dwNumberOfProcessors);
        cpu = kemd::Datum::createDouble(std::isnan(value) ? std::nan("") : value);
    }
    kemd::DatumMapBuilder builder(3, result->allocator());
    builder.pushBack("privateUsage", privateUsage);
    builder.pushBack("workingSet", workingSet);
    builder.pushBack("cpuTime", cpu);
    result->adopt(builder.commit());
    return result->datum();
}

kemd::Datum Win32Process::getProcessMemoryInfo(kemd::ManagedDatum *result, int processId)
{
    OwnedHandle owned = openProcess(result, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, processId);
    if (processId != 0 && !owned) {
        return result->datum();
    }
    PROCESS_MEMORY_COUNTERS_EX counters;
    std::memset(&counters, 0, sizeof counters);
    // The 64-bit structure's own size: the 44 bytes of the 32-bit layout
    // are too few here.
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(processHandle(owned, processId), &counters, sizeof counters)) {
        Win32Error::setErrorWithSystemMessage(result, "Failed to load process memory info");
        return result->datum();
    }
    kyrma::Allocator     *a = result->allocator();
    kemd::DatumMapBuilder builder(10, a);
    builder.pushBack("pageFaultCount", kemd::Datum::createInteger(int(counters.PageFaultCount)));
    builder.pushBack("peakWorkingSetSize", int64(counters.PeakWorkingSetSize, a));
    builder.pushBack("workingSetSize", int64(counters.WorkingSetSize, a));
    builder.pushBack("quotaPeakPagedPoolUsage", int64(counters.QuotaPeakPagedPoolUsage, a));
    builder.pushBack("quotaPagedPoolUsage", int64(counters.QuotaPagedPoolUsage, a));
    builder.pushBack("quotaPeakNonPagedPoolUsage", int64(counters.QuotaPeakNonPagedPoolUsage, a));
    builder.pushBack("quotaNonPagedPoolUsage", int64(counters.QuotaNonPagedPoolUsage, a));
    builder.pushBack("pagefileUsage", int64(counters.PagefileUsage, a));
    builder.pushBack("peakPagefileUsage", int64(counters.PeakPagefileUsage, a));
    builder.pushBack("privateUsage", int64(counters.PrivateUsage, a));
    result->adopt(builder.commit());
    return result->datum();
}

kemd::Datum Win32Process::getProcessTimes(kemd::ManagedDatum *result, int processId)
{
    OwnedHandle owned = openProcess(result, PROCESS_QUERY_INFORMATION, processId);
    if (processId != 0 && !owned) {
        return result->datum();
    }
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(processHandle(owned, processId), &created, &exited, &kernel, &user)) {
        Win32Error::setErrorWithSystemMessage(result, "Failed to get process times");
        return result->datum();
    }
    kyrma::Allocator *a = result->allocator();
    auto interval = [a](const FILETIME &time) {
        kemt::DatetimeInterval value;
        value.setInterval(0, std::int64_t(count(time) / 10000) * 1000);  // whole milliseconds
        return kemd::Datum::createDatetimeInterval(value, a);
    };
    kemd::DatumMapBuilder builder(4, a);
    builder.pushBack("creationTime",
                     kemd::Datum::createDatetime(AdapterValueUtil::fileTimeToDatetime(created), a));
    builder.pushBack("exitTime",
                     kemd::Datum::createDatetime(AdapterValueUtil::fileTimeToDatetime(exited), a));
    builder.pushBack("kernelTime", interval(kernel));
    builder.pushBack("userTime", interval(user));
    result->adopt(builder.commit());
    return result->datum();
}

kemd::Datum Win32Process::getSystemInfo(kemd::ManagedDatum *result)
{
    SYSTEM_INFO info;
    std::memset(&info, 0, sizeof info);
    GetSystemInfo(&info);
    kyrma::Allocator     *a = result->allocator();
    kemd::DatumMapBuilder builder(9, a);
    builder.pushBack("processorArchitecture", kemd::Datum::createInteger(info.wProcessorArchitecture));
    builder.pushBack("pageSize", kemd::Datum::createInteger(int(info.dwPageSize)));
    // Addresses are full 64-bit values on this build.
    builder.pushBack("minimumApplicationAddress",
                     int64(ULONGLONG(std::uintptr_t(info.lpMinimumApplicationAddress)), a));
    builder.pushBack("maximumApplicationAddress",
                     int64(ULONGLONG(std::uintptr_t(info.lpMaximumApplicationAddress)), a));
    builder.pushBack("activeProcessorMask", int64(ULONGLONG(info.dwActiveProcessorMask), a));
    builder.pushBack("numberOfProcessors", kemd::Datum::createInteger(int(info.dwNumberOfProcessors)));
    builder.pushBack("allocationGranularity",
                     kemd::Datum::createInteger(int(info.dwAllocationGranularity)));
    builder.pushBack("processorLevel", kemd::Datum::createInteger(info.wProcessorLevel));
    builder.pushBack("processorRevision", kemd::Datum::createInteger(info.wProcessorRevision));
    result->adopt(builder.commit());
    return result->datum();
}

kemd::Datum Win32Process::getOsVersion(kemd::ManagedDatum *result)
{
    OSVERSIONINFOW info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    GetVersionExW(&info);
    kemd::DatumMapBuilder builder(4, result->allocator());
    builder.pushBack("dwPlatformId", kemd::Datum::createInteger(int(info.dwPlatformId)));
    builder.pushBack("dwMajorVersion", kemd::Datum::createInteger(int(info.dwMajorVersion)));
    builder.pushBack("dwMinorVersion", kemd::Datum::createInteger(int(info.dwMinorVersion)));
    builder.pushBack("dwBuildNumber", kemd::Datum::createInteger(int(info.dwBuildNumber)));
    result->adopt(builder.commit());
    return result->datum();
}

kemd::Datum Win32Process::setPriorityClass(kemd::ManagedDatum *result,
                                           int                 processHandle,
                                           int                 priorityClass)
{
    if (!SetPriorityClass(handleOf(processHandle), DWORD(priorityClass))) {
        Win32Error::setFailedWithError(result, "SetPriorityClass");
    }
    return result->datum();
}

bool Win32Process::setProcessShutdownParameters(int level, int flags)
{
    return SetProcessShutdownParameters(DWORD(level), DWORD(flags)) != FALSE;
}

bool Win32Process::isWow64Process(kemd::ManagedDatum *result, int processHandle)
{
    const Win32ApiAdapter::IsWow64ProcessFunction entry = Win32ApiAdapter::isWow64ProcessEntry();
    if (!entry) {
        zuku::CallUtil::setUnspecifiedError(result, "IsWow64Process procedure not initialized");
        return false;
    }
    BOOL wow64 = FALSE;
    if (!entry(handleOf(processHandle), &wow64)) {
        zuku::CallUtil::setUnspecifiedError(
            result, "IsWow64Process failed, reason: " + std::to_string(GetLastError()));
        return false;
    }
    return wow64 != FALSE;
}

int Win32Process::isWorkstationLocked()
{
    const HDESK desktop = OpenInputDesktop(0, FALSE, k_GENERIC_READ);
    if (!desktop) {
        return 1;
    }
    char16_t name[256] = {};  // 512 bytes
    if (!GetUserObjectInformationW(desktop, UOI_NAME, name, sizeof name, nullptr)) {
        KIVL_LOG_ERROR << "Could not GetUserObjectInformation to check "
                       << "if the workstation is locked " << GetLastError();
        CloseDesktop(desktop);
        return 1;
    }
    CloseDesktop(desktop);
    name[255] = 0;
    std::u16string_view text(name);
    static const std::u16string_view k_DEFAULT = u"default";
    if (text.size() != k_DEFAULT.size()) {
        return 1;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i] >= u'A' && text[i] <= u'Z' ? char16_t(text[i] + 32) : text[i];
        if (c != k_DEFAULT[i]) {
            return 1;
        }
    }
    return 0;
}

int Win32Process::setCurrentProcessExplicitAppUserModelID(std::string_view appId)
{
    std::u16string wide;
    kemb::CharConvertUtf16::utf8ToUtf16(&wide, appId);  // a failed conversion passes what it made
    return int(vusm::DwmApiUtil::SetCurrentProcessExplicitAppUserModelID(wide.c_str()));
}

kemd::Datum Win32Process::getCurrentProcessExplicitAppUserModelID(kemd::ManagedDatum *result)
{
    PWSTR         id     = nullptr;
    const HRESULT answer = vusm::DwmApiUtil::GetCurrentProcessExplicitAppUserModelID(&id);
    if (!SUCCEEDED(answer)) {
        return kemd::Datum::createNull();
    }
    std::string text;
    if (id) {
        kemb::CharConvertUtf16::utf16ToUtf8(&text, std::u16string_view(id));
        CoTaskMemFree(id);
    }
    result->adopt(kemd::Datum::copyString(text, result->allocator()));
    return result->datum();
}

}  // namespace vusa
