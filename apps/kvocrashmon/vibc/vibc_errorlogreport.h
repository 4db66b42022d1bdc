#ifndef INCLUDED_KVOCRASHMON_VIBC_ERRORLOGREPORT
#define INCLUDED_KVOCRASHMON_VIBC_ERRORLOGREPORT

// The text report that accompanies a minidump, for a client process or for
// the monitor itself.  The preamble: where and why the process stopped,
// when, which build, the machine's up time, the host version, the image's
// folder and name, and the pid.  The details: the memory picture, the
// module report, the registers and, where the symbol engine serves the
// process, the back trace, the raw stack and every thread's state.
//
// The symbol engine here serves the calling process only: for a client its
// initialisation fails and the details end with "Unable to initialize
// symbol engine".  A client's registers print in their 32-bit form; the
// monitor's own details are those of Sorvel's report (x86-64 registers).
//
// A client's exception data are copies, in the monitor's memory, of its
// exception record (80 bytes) and thread context (716 bytes) in their
// 32-bit layouts; its 32-bit values print as "%08X" words.  The monitor's
// own report reads its x86-64 `EXCEPTION_POINTERS`.  The own process is
// recognised by the current-process handle value only.
//
// Every writer formats into the caller's buffer from its start, never past
// `size` bytes, allocates nothing, and returns the count it wrote (the
// terminating NUL not counted).  The build time is the image file's own
// time stamp (ELF images carry no link time).
//
// Thread safety: the cached host version is written once, under the
// monitor's crash lock, by the first report.
//
//   ClientException exception{record, context};
//   int n = ErrorLogReport::writeErrorLogPreamble(buffer, size, process, exception);

#include <windbghelp_exception.h>
#include <winbase_types.h>

#include <cstddef>

namespace kvocrashmon {
namespace vibc {

// A client's exception record and context, copied into the monitor.
struct ClientException {
    static constexpr std::size_t k_RECORD_SIZE  = 80;
    static constexpr std::size_t k_CONTEXT_SIZE = 716;

    const unsigned char *record  = nullptr;  // code at 0, address at 12
    const unsigned char *context = nullptr;  // code segment at 188
};

struct ErrorLogReport {
    static constexpr int k_OWN_BUFFER_SIZE    = 1048576;
    static constexpr int k_CLIENT_BUFFER_SIZE = 2097152;

    // The preamble of a client's report.
    static int writeErrorLogPreamble(char                  *buffer,
                                     int                    size,
                                     HANDLE                 process,
                                     const ClientException &exception);
    // The preamble of the monitor's own report (`process` is the
    // current-process handle).
    static int writeErrorLogPreamble(char                     *buffer,
                                     int                       size,
                                     HANDLE                    process,
                                     const EXCEPTION_POINTERS *pointers);

    // The details of a client's report: its memory counters and regions
    // (from /proc), its module report, its 32-bit registers, then the
    // symbol-engine part.
    static int writeErrorLogDetails(char                  *buffer,
                                    int                    size,
                                    HANDLE                 process,
                                    const ClientException &exception);
    // The details of the monitor's own report.
    static int writeErrorLogDetails(char                     *buffer,
                                    int                       size,
                                    HANDLE                    process,
                                    const EXCEPTION_POINTERS *pointers);

    // The module report of process `processId`: Sorvel's report's, except
    // that "generateModuleReport: Module32First() failed, err=%d\n" (the
    // first module cannot be read) ends with its own newline.
    static int generateModuleReport(char *buffer, int size, unsigned long processId);

    // The three register lines of a 32-bit context copy.
    static int formatRegisters32(char *buffer, int size, const unsigned char *context);

    // The raw dump of 320 of the 1,024 bytes at a 32-bit context's stack
    // pointer in `process`, or "\nFailed to read stack: %d\n".
    static int formatRawStack32(char *buffer, int size, HANDLE process, const unsigned char *context);

    // The host version the reports carry: `HALVORN_OSTREL_VERSION` as the
    // first report read it ("unknown", "overflow").
    static const char *hostVersion();
};

}  // namespace vibc
}  // namespace kvocrashmon

#endif
