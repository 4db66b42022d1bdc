#ifndef INCLUDED_WINBASE_PROCESSMEMORY
#define INCLUDED_WINBASE_PROCESSMEMORY

// Reading another process's memory, `ReadProcessMemory`, over
// process_vm_readv(2).  The reader must be allowed to trace the target:
// the same user, and on a host whose Yama ptrace_scope is 1 the target
// must name the reader with prctl(PR_SET_PTRACER).
//
// Thread safety: any thread.
//
//   std::uint32_t word;  SIZE_T read = 0;
//   if (!ReadProcessMemory(process, address, &word, sizeof word, &read)) {
//       DWORD code = GetLastError();  // ERROR_PARTIAL_COPY, ERROR_ACCESS_DENIED
//   }

#include <winbase_types.h>

// Some of the range was not readable.
inline constexpr DWORD ERROR_PARTIAL_COPY = 299;

// Copies `nSize` bytes at `lpBaseAddress` in the process of `hProcess` (an
// open process handle, or the current-process pseudo handle) into
// `lpBuffer`; `*lpNumberOfBytesRead`, when given, gets the count copied.
// TRUE only when all of them were copied.  FALSE with `ERROR_PARTIAL_COPY`
// when a part (or all) of the range cannot be read, `ERROR_ACCESS_DENIED`
// when the system refuses the reader, `ERROR_INVALID_HANDLE` for a handle
// that is not a process or a process that has ended.  A size of 0 reads
// nothing and succeeds.
BOOL ReadProcessMemory(HANDLE  hProcess,
                       LPCVOID lpBaseAddress,
                       LPVOID  lpBuffer,
                       SIZE_T  nSize,
                       SIZE_T *lpNumberOfBytesRead);

#endif
