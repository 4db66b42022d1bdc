#ifndef INCLUDED_WINBASE_GLOBAL
#define INCLUDED_WINBASE_GLOBAL

// Global memory blocks, as the common dialogs and the clipboard hand them
// out (the print dialog's device-mode and device-names blocks, clipboard
// data): zero-filled blocks of whole pages mapped below 2 GiB (MAP_32BIT),
// so that a block's handle, which is also its address, fits the 32-bit
// integers of scripts; locked for a pointer and freed by the receiver.
// Each block counts its locks: `GlobalUnlock` answers TRUE while the block
// stays locked, FALSE with `ERROR_SUCCESS` when the count reaches 0, and
// FALSE with `ERROR_NOT_LOCKED` for a block not locked.  Unknown blocks
// give `ERROR_INVALID_HANDLE`.
// `winbase::GlobalMemoryTestHook::liveCount` lets tests see that every
// block went.
//
// Thread safety: any thread.
//
//   HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 64);
//   void *bytes = GlobalLock(block); ...; GlobalUnlock(block);
//   GlobalFree(block);                         // NULL: freed

#include <winbase_types.h>

inline constexpr UINT GMEM_FIXED    = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;

inline constexpr DWORD ERROR_NOT_LOCKED = 158;

// A zero-filled block of `dwBytes`; NULL (`ERROR_NOT_ENOUGH_MEMORY`) when
// it cannot be had.
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);

// The block's bytes (NULL for an unknown block), one lock more;
// `GlobalUnlock` takes one off (see above).
LPVOID GlobalLock(HGLOBAL hMem);
BOOL   GlobalUnlock(HGLOBAL hMem);

// The block's size, 0 for an unknown block.
SIZE_T GlobalSize(HGLOBAL hMem);

// Frees the block: NULL; an unknown block is returned as given.
HGLOBAL GlobalFree(HGLOBAL hMem);

namespace winbase {

struct GlobalMemoryTestHook {
    // The number of blocks allocated and not yet freed.
    static int liveCount();
};

struct GlobalMemoryUtil {
    // The number of bytes from `address` to the end of the block that holds
    // it, when that block is locked now; 0 otherwise (no block, not locked,
    // or past the block's size).
    static SIZE_T lockedBytesAt(const void *address);

    // The block's lock count, -1 for an unknown block.
    static int lockCount(HGLOBAL hMem);
};

}  // namespace winbase

#endif
