#ifndef INCLUDED_WINBASE_MEMORY
#define INCLUDED_WINBASE_MEMORY

// The address-space query `VirtualQuery`, over /proc/self/maps.
//
// A mapping is one region: accessible mappings are committed, inaccessible
// private ones ("---p", guard areas and reservations) reserved, and the
// gaps between mappings free.  A region inside a loaded object (what
// dladdr finds) has the object's load address as its allocation base (the
// loader's HMODULE, as on the other system where an image's regions share
// its base) and type `MEM_IMAGE`; other mappings are their own allocation
// base.  Takes no heap memory and no lock (crash reports call it).
//
// Thread safety: any thread.
//
//   MEMORY_BASIC_INFORMATION info;
//   if (VirtualQuery(address, &info, sizeof info)) {
//       HMODULE module = static_cast<HMODULE>(info.AllocationBase);
//   }

#include <winbase_types.h>

inline constexpr DWORD MEM_COMMIT  = 0x00001000;
inline constexpr DWORD MEM_RESERVE = 0x00002000;
inline constexpr DWORD MEM_FREE    = 0x00010000;
inline constexpr DWORD MEM_PRIVATE = 0x00020000;
inline constexpr DWORD MEM_MAPPED  = 0x00040000;
inline constexpr DWORD MEM_IMAGE   = 0x01000000;

inline constexpr DWORD PAGE_NOACCESS          = 0x01;
inline constexpr DWORD PAGE_READONLY          = 0x02;
inline constexpr DWORD PAGE_READWRITE         = 0x04;
inline constexpr DWORD PAGE_EXECUTE           = 0x10;
inline constexpr DWORD PAGE_EXECUTE_READ      = 0x20;
inline constexpr DWORD PAGE_EXECUTE_READWRITE = 0x40;

inline constexpr DWORD ERROR_BAD_LENGTH = 24;

struct MEMORY_BASIC_INFORMATION {
    PVOID  BaseAddress;
    PVOID  AllocationBase;
    DWORD  AllocationProtect;
    WORD   PartitionId;
    SIZE_T RegionSize;
    DWORD  State;
    DWORD  Protect;
    DWORD  Type;
};
typedef MEMORY_BASIC_INFORMATION *PMEMORY_BASIC_INFORMATION;

// Describes the region that holds `lpAddress` and returns
// `sizeof(MEMORY_BASIC_INFORMATION)`.  A free region has a null allocation
// base, no protection and no type.  0 with `ERROR_BAD_LENGTH` when
// `dwLength` is too small, `ERROR_INVALID_PARAMETER` for an address past
// the user address space (or a null buffer), `ERROR_GEN_FAILURE` when the
// map cannot be read.
SIZE_T VirtualQuery(LPCVOID lpAddress, PMEMORY_BASIC_INFORMATION lpBuffer, SIZE_T dwLength);

#endif
