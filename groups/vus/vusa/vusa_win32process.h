#ifndef INCLUDED_VUSA_WIN32PROCESS
#define INCLUDED_VUSA_WIN32PROCESS

// The natives of the Win32 adapter's process and system methods: starting
// processes, reading a process's memory counters and times, the system and
// version facts, the priority class, the shutdown level, WOW64, whether the
// workstation is locked and the process's AppUserModelID.  Result objects
// keep their keys in the documented order; process handles and ids are
// integers (0 as an id: the current process).
//
// `createProcess` passes the command line to `CreateProcessW`, which
// splits it into arguments without a shell; each truthy startup option
// sets its STARTUPINFOW field (cb 68 as the field of the 32-bit layout).
//
// `getProcessInformation`'s "cpuTime" is the processor time over the
// processor count, in percent of one second: kernel and user time from the
// whole 100-ns counts, so days of processor time count too.
//
// Thread safety: the script thread.
//
//   // script: var p = win32.createProcess(null, 'child --x', null, null, false, 0, null,
//   //                                     null, {title: 't'});
//   //         win32.getProcessTimes(p.processId).creationTime

#include <vusa_win32argumentlist.h>

#include <kemd_datum.h>

#include <winbase_types.h>

#include <string_view>

namespace kemd {
class ManagedDatum;
}
namespace zuku {
class Reader;
}

namespace vusa {

struct Win32Process {
    static kemd::Datum createProcess(kemd::ManagedDatum *result,
                                     NullableWideString  applicationName,
                                     NullableWideString  commandLine,
                                     const zuku::Reader &processAttributes,
                                     const zuku::Reader &threadAttributes,
                                     bool                inheritHandles,
                                     int                 creationFlags,
                                     const zuku::Reader &environment,
                                     NullableWideString  currentDirectory,
                                     const zuku::Reader &startupOptions);

    static kemd::Datum getProcessInformation(kemd::ManagedDatum *result, int processId);
    static kemd::Datum getProcessMemoryInfo(kemd::ManagedDatum *result, int processId);
    static kemd::Datum getProcessTimes(kemd::ManagedDatum *result, int processId);
    static kemd::Datum getSystemInfo(kemd::ManagedDatum *result);
    static kemd::Datum getOsVersion(kemd::ManagedDatum *result);

    static kemd::Datum setPriorityClass(kemd::ManagedDatum *result,
                                        int                 processHandle,
                                        int                 priorityClass);
    static bool setProcessShutdownParameters(int level, int flags);
    static bool isWow64Process(kemd::ManagedDatum *result, int processHandle);
    static int  isWorkstationLocked();

    static int         setCurrentProcessExplicitAppUserModelID(std::string_view appId);
    static kemd::Datum getCurrentProcessExplicitAppUserModelID(kemd::ManagedDatum *result);

    // "cpuTime" of the kernel and user times (100-ns counts) on
    // `processors` processors.
    static double cpuTime(ULONGLONG kernel, ULONGLONG user, DWORD processors);
};

}  // namespace vusa

#endif
