#ifndef INCLUDED_LAKR_DLLENTRYPOINTS
#define INCLUDED_LAKR_DLLENTRYPOINTS

// The four functions this program exports, under plain names, for
// libraries loaded into it that join the request router as peers of their
// own (no socket).  A library finds them in the program's dynamic symbol
// table and calls, in order:
//
//   lakr_dll_setup()                        0: the host link is up and
//                                           peers are accepted; -1: not
//   lakr_dll_emp(buffers, lengths, n, fn)   connect; the scatter list holds
//                                           one routing message whose first
//                                           payload is the library's card
//   lakr_dll_sendMessage(buffers, lengths, n, fn)
//                                           one routing message to the
//                                           router (any thread)
//   lakr_dll_stop(fn)                       disconnect
//
// `fn`, the library's receive function, identifies it in every call and
// receives the router's messages on the program's GUI thread, as scatter
// lists valid only during the call.  The library keeps its own buffers:
// the program is done with them when a call returns.  Nothing reports
// failure to the caller; failures are logged.
//
// Thread safety: any thread, concurrently.
//
// Nothing in the program calls these functions, so a static link would
// leave them out: the program, which makes the DLL peer manager through
// the link's child process (larrp), refers to them through
// `lakr::DllEntryPoints::count`, and exports its symbols (ENABLE_EXPORTS).

extern "C" {

// A library's receive function: (buffers, lengths, count).
typedef void (*lakr_DllReceiveFunction)(const char *const *buffers,
                                        const int         *lengths,
                                        int                count);

int  lakr_dll_setup(void);
void lakr_dll_emp(const char *const      *buffers,
                  const int              *lengths,
                  int                     count,
                  lakr_DllReceiveFunction receive);
void lakr_dll_sendMessage(const char *const      *buffers,
                          const int              *lengths,
                          int                     count,
                          lakr_DllReceiveFunction receive);
void lakr_dll_stop(lakr_DllReceiveFunction receive);

}  // extern "C"

namespace lakr {

struct DllEntryPoints {
    // The number of exported entry points (4).  Calling it keeps them in
    // the program.
    static int count();
};

}  // namespace lakr

#endif
