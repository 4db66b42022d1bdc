#ifndef INCLUDED_WINCOM_APARTMENT
#define INCLUDED_WINCOM_APARTMENT

// COM apartments of threads.  The stand-in objects need no apartment, so
// entering one only counts: the first `CoInitializeEx` of a thread answers
// `S_OK`, later ones `S_FALSE` (or `RPC_E_CHANGED_MODE` for another
// model), and each successful call wants one `CoUninitialize`.  A test hook
// makes the next calls of any thread fail with a chosen result.
//
// Thread safety: any thread; each thread has its own count.
//
//   if (CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) == S_OK) {
//       work(); CoUninitialize();
//   }

#include <winbase_types.h>

inline constexpr DWORD   COINIT_MULTITHREADED     = 0x0;
inline constexpr DWORD   COINIT_APARTMENTTHREADED = 0x2;
inline constexpr HRESULT RPC_E_CHANGED_MODE       = HRESULT(0x80010106u);

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void    CoUninitialize();

namespace wincom {

struct ApartmentTestHook {
    // Makes every `CoInitializeEx` answer `result` (0: normal behaviour
    // again).
    static void failInitialize(HRESULT result);

    // The calling thread's open initialisations (successful calls minus
    // `CoUninitialize` calls).
    static int openCount();

    // The number of `CoInitializeEx` calls of all threads that answered
    // `S_OK` with `COINIT_APARTMENTTHREADED`, and of all `CoUninitialize`
    // calls.
    static int singleThreadedEntries();
    static int uninitializeCalls();
};

}  // close namespace wincom

#endif
