#ifndef INCLUDED_WINDBGHELP_DBGHELP
#define INCLUDED_WINDBGHELP_DBGHELP

// The records, constants and entry-point types of the debugging-help
// library "dbghelp.dll" (the file libdbghelp.so, built from dbghelp/ in
// this folder), for the code that loads it with `LoadLibraryA` and looks
// its functions up with `GetProcAddress`.  Nothing here links the library.
//
// The library serves the calling process only (the handle of
// `GetCurrentProcess()`): symbols and lines come from the ELF and DWARF
// data of the loaded objects, the stack walk from libunwind, module bases
// from the dynamic loader.  Records are this build's own 64-bit layout
// (their sizes are `sizeof` here); addresses keep all 64 bits.
// The one machine type is `IMAGE_FILE_MACHINE_AMD64`.
//
// Entry points (all take the library's own lock; any thread may call):
// `SymSetOptions`, `SymGetOptions`, `SymInitialize`, `SymCleanup`,
// `SymFromAddr`, `SymGetLineFromAddr64`, `StackWalk64`,
// `SymFunctionTableAccess64`, `SymGetModuleBase64`,
// `UnDecorateSymbolName`, `SymLoadModule`, `SymGetSymFromAddr`, the
// older names `StackWalk`, `SymFunctionTableAccess` and `SymGetModuleBase`
// (the same functions over the same 64-bit records), and
// `SymSrvGetFileIndexInfo` (an ELF file's build id as its debug GUID).
// The same library is also built as "imagehlp.dll" (libimagehlp.so), the
// older library name that exports the same engine.  A failure returns
// FALSE (or 0) with the calling thread's last error set (winbase's, when
// the program carries it).
//
//   HMODULE dbghelp = LoadLibraryA("dbghelp.dll");
//   auto fromAddr = reinterpret_cast<SymFromAddrFn>(
//                                   GetProcAddress(dbghelp, "SymFromAddr"));

#include <windbghelp_exception.h>
#include <winbase_types.h>

inline constexpr DWORD SYMOPT_UNDNAME        = 0x00000002;
inline constexpr DWORD SYMOPT_DEFERRED_LOADS = 0x00000004;
inline constexpr DWORD SYMOPT_LOAD_LINES     = 0x00000010;
inline constexpr DWORD SYMOPT_NO_PROMPTS     = 0x00080000;

inline constexpr DWORD IMAGE_FILE_MACHINE_I386  = 0x014c;
inline constexpr DWORD IMAGE_FILE_MACHINE_AMD64 = 0x8664;

// `UnDecorateSymbolName`'s flag for the complete name.
inline constexpr DWORD UNDNAME_COMPLETE = 0x0000;

// No symbol, line or module at the address (the library's code for a
// failed look-up).
inline constexpr DWORD ERROR_INVALID_ADDRESS = 487;

enum ADDRESS_MODE {
    AddrMode1616 = 0,
    AddrMode1632 = 1,
    AddrModeReal = 2,
    AddrModeFlat = 3
};

struct ADDRESS64 {
    DWORD64      Offset;
    WORD         Segment;
    ADDRESS_MODE Mode;
};

// One frame of a walk.  `Reserved` belongs to the library: clear the
// record before the first `StackWalk64` of a walk.
struct STACKFRAME64 {
    ADDRESS64 AddrPC;
    ADDRESS64 AddrReturn;
    ADDRESS64 AddrFrame;
    ADDRESS64 AddrStack;
    ADDRESS64 AddrBStore;
    PVOID     FuncTableEntry;
    DWORD64   Params[4];
    BOOL      Far;
    BOOL      Virtual;
    DWORD64   Reserved[3];
};
typedef STACKFRAME64 *LPSTACKFRAME64;

// A symbol: the caller sets `SizeOfStruct` to `sizeof(SYMBOL_INFO)` and
// `MaxNameLen` to the room for the name after the record.
struct SYMBOL_INFO {
    ULONG   SizeOfStruct;
    ULONG   TypeIndex;
    DWORD64 Reserved[2];
    ULONG   Index;
    ULONG   Size;
    DWORD64 ModBase;
    ULONG   Flags;
    DWORD64 Value;
    DWORD64 Address;
    ULONG   Register;
    ULONG   Scope;
    ULONG   Tag;
    ULONG   NameLen;
    ULONG   MaxNameLen;
    CHAR    Name[1];
};
typedef SYMBOL_INFO *PSYMBOL_INFO;

// A source line: the caller sets `SizeOfStruct` to
// `sizeof(IMAGEHLP_LINE64)`.  `FileName` points into the library and
// stays valid until `SymCleanup`.
struct IMAGEHLP_LINE64 {
    DWORD   SizeOfStruct;
    PVOID   Key;
    DWORD   LineNumber;
    CHAR   *FileName;
    DWORD64 Address;
};
typedef IMAGEHLP_LINE64 *PIMAGEHLP_LINE64;

// A symbol in the older record form: `MaxNameLength` characters of room
// after the record.
struct IMAGEHLP_SYMBOL64 {
    DWORD   SizeOfStruct;
    DWORD64 Address;
    DWORD   Size;
    DWORD   Flags;
    DWORD   MaxNameLength;
    CHAR    Name[1];
};
typedef IMAGEHLP_SYMBOL64 *PIMAGEHLP_SYMBOL64;

// The debug index of an image file: here its ELF build id, whose first 16
// bytes (zero-padded) are `guid` in file order; `age` and `sig` are 0,
// `timestamp` is 0, `stripped` tells whether the file lacks DWARF data.
struct SYMSRV_INDEX_INFO {
    DWORD sizeofstruct;
    CHAR  file[MAX_PATH + 1];
    BOOL  stripped;
    DWORD timestamp;
    DWORD size;
    CHAR  dbgfile[MAX_PATH + 1];
    CHAR  pdbfile[MAX_PATH + 1];
    GUID  guid;
    DWORD sig;
    DWORD age;
};
typedef SYMSRV_INDEX_INFO *PSYMSRV_INDEX_INFO;

// A file without a build id (or not ELF at all).
inline constexpr DWORD ERROR_NOT_FOUND = 1168;

typedef BOOL (*PREAD_PROCESS_MEMORY_ROUTINE64)(HANDLE, DWORD64, PVOID, DWORD, LPDWORD);
typedef PVOID (*PFUNCTION_TABLE_ACCESS_ROUTINE64)(HANDLE, DWORD64);
typedef DWORD64 (*PGET_MODULE_BASE_ROUTINE64)(HANDLE, DWORD64);
typedef DWORD64 (*PTRANSLATE_ADDRESS_ROUTINE64)(HANDLE, HANDLE, ADDRESS64 *);

// The entry points' types, for `GetProcAddress`.
typedef DWORD (*SymSetOptionsFn)(DWORD);
typedef DWORD (*SymGetOptionsFn)();
typedef BOOL (*SymInitializeFn)(HANDLE, const CHAR *, BOOL);
typedef BOOL (*SymCleanupFn)(HANDLE);
typedef BOOL (*SymFromAddrFn)(HANDLE, DWORD64, DWORD64 *, PSYMBOL_INFO);
typedef BOOL (*SymGetLineFromAddr64Fn)(HANDLE, DWORD64, PDWORD, PIMAGEHLP_LINE64);
typedef BOOL (*StackWalk64Fn)(DWORD,
                              HANDLE,
                              HANDLE,
                              LPSTACKFRAME64,
                              PVOID,
                              PREAD_PROCESS_MEMORY_ROUTINE64,
                              PFUNCTION_TABLE_ACCESS_ROUTINE64,
                              PGET_MODULE_BASE_ROUTINE64,
                              PTRANSLATE_ADDRESS_ROUTINE64);
typedef PVOID (*SymFunctionTableAccess64Fn)(HANDLE, DWORD64);
typedef DWORD64 (*SymGetModuleBase64Fn)(HANDLE, DWORD64);
typedef DWORD (*UnDecorateSymbolNameFn)(const CHAR *, CHAR *, DWORD, DWORD);
typedef DWORD64 (*SymLoadModuleFn)(HANDLE, HANDLE, const CHAR *, const CHAR *, DWORD64, DWORD);
typedef BOOL (*SymGetSymFromAddrFn)(HANDLE, DWORD64, DWORD64 *, PIMAGEHLP_SYMBOL64);
typedef StackWalk64Fn              StackWalkFn;
typedef SymFunctionTableAccess64Fn SymFunctionTableAccessFn;
typedef SymGetModuleBase64Fn       SymGetModuleBaseFn;
typedef BOOL (*SymSrvGetFileIndexInfoFn)(const CHAR *, PSYMSRV_INDEX_INFO, DWORD);

// ---- minidumps

// What a dump holds beyond its lists (recorded in the header's flags).
enum MINIDUMP_TYPE {
    MiniDumpNormal         = 0x00000000,
    MiniDumpWithFullMemory = 0x00000002
};

// The exception a dump describes; `ExceptionPointers` is an address in
// the calling process when `ClientPointers` is FALSE, in the target (its
// 32-bit layouts) when TRUE.
struct MINIDUMP_EXCEPTION_INFORMATION {
    DWORD               ThreadId;
    EXCEPTION_POINTERS *ExceptionPointers;
    BOOL                ClientPointers;
};
typedef MINIDUMP_EXCEPTION_INFORMATION *PMINIDUMP_EXCEPTION_INFORMATION;

// The file format's constants that the writer uses and readers check.
inline constexpr DWORD MINIDUMP_SIGNATURE            = 0x504d444d;  // "MDMP"
inline constexpr DWORD MINIDUMP_VERSION              = 0x0000a793;
inline constexpr DWORD MINIDUMP_STREAM_THREAD_LIST   = 3;
inline constexpr DWORD MINIDUMP_STREAM_MODULE_LIST   = 4;
inline constexpr DWORD MINIDUMP_STREAM_MEMORY_LIST   = 5;
inline constexpr DWORD MINIDUMP_STREAM_EXCEPTION     = 6;
inline constexpr DWORD MINIDUMP_STREAM_SYSTEM_INFO   = 7;
inline constexpr DWORD MINIDUMP_STREAM_MEMORY64_LIST = 9;
inline constexpr WORD  MINIDUMP_PROCESSOR_AMD64      = 9;
inline constexpr DWORD MINIDUMP_CV_SIGNATURE         = 0x53445352;  // "RSDS"
// The dump's x86-64 register record: its size and the flags of its
// valid parts (control: instruction and stack pointers, flags, cs, ss;
// full: control, integer and segment registers).
inline constexpr DWORD MINIDUMP_CONTEXT_AMD64_SIZE    = 1232;
inline constexpr DWORD MINIDUMP_CONTEXT_AMD64_CONTROL = 0x00100001;
inline constexpr DWORD MINIDUMP_CONTEXT_AMD64_FULL    = 0x00100007;

// A write that failed.
inline constexpr DWORD ERROR_WRITE_FAULT = 29;

typedef BOOL (*MiniDumpWriteDumpFn)(HANDLE,
                                    DWORD,
                                    HANDLE,
                                    MINIDUMP_TYPE,
                                    const MINIDUMP_EXCEPTION_INFORMATION *,
                                    PVOID,
                                    PVOID);

#endif
