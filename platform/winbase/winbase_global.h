#ifndef INCLUDED_WINBASE_GLOBAL
#define INCLUDED_WINBASE_GLOBAL

// Global memory blocks, as the common dialogs hand them out (the print
// dialog's device-mode and device-names blocks): zero-filled blocks from
// the C library, locked for a pointer and freed by the receiver.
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

// A zero-filled block of `dwBytes`; NULL when it cannot be had.
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);

// The block's bytes (NULL for an unknown block); `GlobalUnlock` is TRUE
// for a live block.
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

}  // namespace winbase

#endif
