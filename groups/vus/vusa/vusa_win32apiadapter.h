#ifndef INCLUDED_VUSA_WIN32APIADAPTER
#define INCLUDED_VUSA_WIN32APIADAPTER

// The script class of the Win32 interface.  For now it holds the
// process-wide state that every adapter shares and that the program entry
// sets up before any script runs: the `IsWow64Process` entry, probed once
// from "kernel32".  Until the probe has run the entry is null; after it,
// the entry is the system's function or, where the system has none, a
// built-in fallback that reports "not a WOW64 process".
//
// Thread safety: `initIsWow64Process` once, at start-up, before other
// threads use the entry; `isWow64ProcessEntry` from any thread afterwards.
//
//   std::ostringstream errors;
//   if (0 != vusa::Win32ApiAdapter::initIsWow64Process(errors)) { report(errors.str()); }
//   BOOL wow = FALSE;
//   vusa::Win32ApiAdapter::isWow64ProcessEntry()(GetCurrentProcess(), &wow);

#include <winbase_types.h>

#include <iosfwd>

namespace vusa {

class Win32ApiAdapter {
  public:
    // The signature of the system's `IsWow64Process`.
    typedef BOOL (*IsWow64ProcessFunction)(HANDLE process, PBOOL isWow64);

    // Sets the process-wide `IsWow64Process` entry: first the built-in
    // fallback, then the export of the loaded module "kernel32" when it has
    // one.  Returns 0 on success, also when the module lacks the export
    // (`ERROR_PROC_NOT_FOUND`: the fallback stays).  Returns -1 after
    // writing the reason and a line end to `errors` when "kernel32" is not
    // loaded ("Couldn't get module kernel32, reason: <code>") or the lookup
    // fails otherwise ("Couldn't get procedure IsWow64Process, reason:
    // <code>"); the fallback then stays.
    static int initIsWow64Process(std::ostream &errors);

    // The process-wide entry; null until `initIsWow64Process` ran.
    static IsWow64ProcessFunction isWow64ProcessEntry();
};

}  // namespace vusa

#endif
