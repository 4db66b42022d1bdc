#ifndef INCLUDED_KVOCRASHMON_VIBC_CRASHMONPROTOCOL
#define INCLUDED_KVOCRASHMON_VIBC_CRASHMONPROTOCOL

// What the crash monitor and its clients agree on: the registration request
// and reply that cross the monitor's pipe, and the crash-data block the
// monitor reads out of a client's memory when the client asks for a dump.
// Every word is an unsigned 32-bit little-endian integer; addresses are
// 32-bit addresses in the client, handles 32-bit handle values.
//
// One connection carries one 28-byte request and one 28-byte reply.  A
// request is valid when version is 3, tag is 1, the pid is not 0 and is the
// pid of the connected peer, and `crashData_p` is not 0; the three reserved
// words are not read.  The reply names the monitor's pid and three handles
// now owned by the client: the dump-requested event (the client sets it),
// the dump-generated event (the monitor sets it when a request is served,
// whether or not files were written) and the monitor's process (signalled
// when the monitor ends).
//
// On Linux the pipe is a SOCK_SEQPACKET Unix socket.  The three handles
// travel with the reply as SCM_RIGHTS descriptors in the order above, and
// reply words 16, 20 and 24 hold their positions there: 0, 1 and 2.  The
// events are manual-reset eventfds (readable while set); the process handle
// is the monitor's pidfd.  The monitor reads client memory with
// process_vm_readv, so it must run as the same user; on a host whose Yama
// ptrace_scope is 1 the client calls prctl(PR_SET_PTRACER, serverPid) with
// the reply's server pid before it asks for a dump.  A client keeps the
// block, its exception records and context (the 32-bit layouts) and every
// area they point to below 4 GiB (MAP_32BIT).  The low-integrity label
// `k_PIPE_SDDL` has no Linux form: the socket file is made 0600 instead.
//
// Asking for a dump: fill the block, reset dump-generated, set
// dump-requested, wait on dump-generated or on the monitor's process.
//
//   unsigned char wire[CrashMonProtocolUtil::k_MESSAGE_SIZE];
//   CrashMonRequest request;
//   if (0 == CrashMonProtocolUtil::decodeRequest(&request, wire, received) &&
//       CrashMonProtocolUtil::isValidRequest(request, peerPid)) { ... }

#include <cstddef>
#include <cstdint>

namespace kvocrashmon {
namespace vibc {

// The registration request, client to server.
struct CrashMonRequest {
    std::uint32_t version      = 0;
    std::uint32_t tag          = 0;
    std::uint32_t pid          = 0;
    std::uint32_t crashData_p  = 0;  // the client's crash-data block
    std::uint32_t reserved[3]  = {0, 0, 0};
};

// The registration reply, server to client.
struct CrashMonReply {
    std::uint32_t version            = 0;
    std::uint32_t tag                = 0;
    std::uint32_t serverPid          = 0;
    std::uint32_t reserved           = 0;
    std::uint32_t dumpRequestedEvent = 0;
    std::uint32_t dumpGeneratedEvent = 0;
    std::uint32_t serverProcess      = 0;
};

// The 36-byte block in the client's memory, read whole at each request.
struct CrashData {
    std::uint32_t flags                = 0;
    std::uint32_t threadId             = 0;
    std::uint32_t d_exceptionPointers  = 0;  // two words: record, context
    std::uint32_t extraData1Address    = 0;  // copied before the details
    std::uint32_t extraData1Length     = 0;
    std::uint32_t extraData2Address    = 0;  // copied after the details
    std::uint32_t extraData2Length     = 0;
    std::uint32_t baseNameAddress      = 0;  // 8-bit characters, no NUL needed
    std::uint32_t baseNameLength       = 0;

    bool wantsErrorLog() const;
    // Bit 1, or bit 2 alone, asks for a minidump.
    bool wantsDump() const;
    bool wantsFullMemory() const;
    // The base-name length actually used: at most 244.
    std::uint32_t usedBaseNameLength() const;
};

struct CrashMonProtocolUtil {
    static constexpr std::uint32_t k_VERSION                 = 3;
    static constexpr std::uint32_t k_TAG_REGISTRATION        = 1;
    static constexpr std::uint32_t k_TAG_REGISTRATION_REPLY  = 2;
    static constexpr std::size_t   k_MESSAGE_SIZE            = 28;
    static constexpr std::size_t   k_CRASH_DATA_SIZE         = 36;
    static constexpr std::size_t   k_PIPE_BUFFER_SIZE        = 64;
    static constexpr unsigned      k_REQUEST_TIMEOUT_MS      = 5000;
    static constexpr std::uint32_t k_MAX_BASE_NAME_LENGTH    = 244;
    static constexpr std::uint32_t k_FLAG_ERROR_LOG          = 1u << 0;
    static constexpr std::uint32_t k_FLAG_DUMP               = 1u << 1;
    static constexpr std::uint32_t k_FLAG_FULL_MEMORY        = 1u << 2;
    static constexpr const char   *k_PIPE_SDDL               = "S:(ML;;NW;;;S-1-16-4096)";

    // Reads a request from `size` bytes; 0 on success, -1 unless `size` is
    // exactly 28 (a short or an overlong message is not a request).
    static int decodeRequest(CrashMonRequest *result, const void *data, std::size_t size);
    static void encodeRequest(unsigned char (&out)[k_MESSAGE_SIZE], const CrashMonRequest &request);

    // True when `request` may be served for the peer whose pid the system
    // reports for the connection.
    static bool isValidRequest(const CrashMonRequest &request, std::uint32_t peerPid);

    static void encodeReply(unsigned char (&out)[k_MESSAGE_SIZE], const CrashMonReply &reply);
    // 0 on success, -1 unless `size` is 28; the version and tag are not
    // checked here (`isValidReply`).
    static int decodeReply(CrashMonReply *result, const void *data, std::size_t size);
    static bool isValidReply(const CrashMonReply &reply);

    // 0 on success, -1 unless `size` is 36.
    static int decodeCrashData(CrashData *result, const void *data, std::size_t size);
    static void encodeCrashData(unsigned char (&out)[k_CRASH_DATA_SIZE], const CrashData &block);
};

}  // namespace vibc
}  // namespace kvocrashmon

#endif
