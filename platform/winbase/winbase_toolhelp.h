#ifndef INCLUDED_WINBASE_TOOLHELP
#define INCLUDED_WINBASE_TOOLHELP

// Toolhelp snapshots of modules, threads and processes, read from /proc.
//
// - `TH32CS_SNAPMODULE` for a process id (0: this process): every file with
//   an executable mapping in /proc/<pid>/maps, the program first; the base
//   is the lowest address the file is mapped at, the size the span up to
//   its highest mapped address.
// - `TH32CS_SNAPTHREAD`: every thread of every process, with its process.
// - `TH32CS_SNAPPROCESS`: every process, its parent, thread count and name.
// A snapshot is a handle, closed by `CloseHandle`.  Its memory comes from
// mmap, never the heap, so that a crash report can take one.  The walking
// functions check the entry's size field (`ERROR_INVALID_PARAMETER` when
// it is too small) and end with `ERROR_NO_MORE_FILES`.  Texts are UTF-8.
//
// Thread safety: any thread may take a snapshot; one snapshot is walked by
// one thread at a time.
//
//   HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
//   MODULEENTRY32 me = {};  me.dwSize = sizeof me;
//   for (BOOL ok = Module32First(snap, &me); ok; ok = Module32Next(snap, &me)) {}

#include <winbase_types.h>

inline constexpr DWORD TH32CS_SNAPHEAPLIST = 0x00000001;
inline constexpr DWORD TH32CS_SNAPPROCESS  = 0x00000002;
inline constexpr DWORD TH32CS_SNAPTHREAD   = 0x00000004;
inline constexpr DWORD TH32CS_SNAPMODULE   = 0x00000008;
inline constexpr DWORD TH32CS_SNAPMODULE32 = 0x00000010;
inline constexpr DWORD TH32CS_SNAPALL      = 0x0000000F;
inline constexpr DWORD TH32CS_INHERIT      = 0x80000000;
inline constexpr DWORD MAX_MODULE_NAME32   = 255;

struct MODULEENTRY32 {
    DWORD   dwSize;
    DWORD   th32ModuleID;
    DWORD   th32ProcessID;
    DWORD   GlblcntUsage;
    DWORD   ProccntUsage;
    BYTE   *modBaseAddr;
    DWORD   modBaseSize;
    HMODULE hModule;
    char    szModule[MAX_MODULE_NAME32 + 1];
    char    szExePath[MAX_PATH];
};
typedef MODULEENTRY32 *LPMODULEENTRY32;

struct THREADENTRY32 {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ThreadID;
    DWORD th32OwnerProcessID;
    LONG  tpBasePri;
    LONG  tpDeltaPri;
    DWORD dwFlags;
};
typedef THREADENTRY32 *LPTHREADENTRY32;

struct PROCESSENTRY32 {
    DWORD     dwSize;
    DWORD     cntUsage;
    DWORD     th32ProcessID;
    ULONG_PTR th32DefaultHeapID;
    DWORD     th32ModuleID;
    DWORD     cntThreads;
    DWORD     th32ParentProcessID;
    LONG      pcPriClassBase;
    DWORD     dwFlags;
    CHAR      szExeFile[MAX_PATH];
};
typedef PROCESSENTRY32 *LPPROCESSENTRY32;

// A snapshot of what `dwFlags` asks for.  `INVALID_HANDLE_VALUE` with
// `ERROR_ACCESS_DENIED` when the process's modules cannot be read,
// `ERROR_INVALID_PARAMETER` when there is no such process or a flag is
// unknown, `ERROR_NOT_SUPPORTED` for heap lists.
HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID);

BOOL Module32First(HANDLE hSnapshot, LPMODULEENTRY32 lpme);
BOOL Module32Next(HANDLE hSnapshot, LPMODULEENTRY32 lpme);
BOOL Thread32First(HANDLE hSnapshot, LPTHREADENTRY32 lpte);
BOOL Thread32Next(HANDLE hSnapshot, LPTHREADENTRY32 lpte);
BOOL Process32First(HANDLE hSnapshot, LPPROCESSENTRY32 lppe);
BOOL Process32Next(HANDLE hSnapshot, LPPROCESSENTRY32 lppe);

#endif
