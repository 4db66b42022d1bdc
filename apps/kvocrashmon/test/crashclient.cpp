// A client of the crash monitor for the program test: registers over the
// monitor's socket, puts its markers in memory (extra data before and
// after the details, a heap marker that only a full-memory dump holds, an
// optional base name), then really dereferences null.  Its SIGSEGV
// handler fills the crash-data block and the exception copies in their
// 32-bit layouts (all below 4 GiB), asks for a dump and waits until the
// monitor reports it done (or ends), then exits with 42.
//
//   crashclient --pipe-name=<socket path> [--flags=N] [--base-name=TEXT]
//
// Exit codes: 42 after the dump; 2 bad use; 3 no connection; 4 no valid
// reply; 5 no low memory.

#include <kvocrashmon/vibc/vibc_crashmonprotocol.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

using kvocrashmon::vibc::CrashData;
using kvocrashmon::vibc::CrashMonProtocolUtil;
using kvocrashmon::vibc::CrashMonReply;
using kvocrashmon::vibc::CrashMonRequest;

// The low page's layout.
constexpr std::size_t k_BLOCK    = 0;
constexpr std::size_t k_POINTERS = 64;
constexpr std::size_t k_RECORD   = 128;
constexpr std::size_t k_CONTEXT  = 256;
constexpr std::size_t k_NAME     = 1024;
constexpr std::size_t k_EXTRA1   = 1536;
constexpr std::size_t k_EXTRA2   = 2048;

const char k_EXTRA1_TEXT[] = "\n<<extra data one from crashclient>>\n";
const char k_EXTRA2_TEXT[] = "\n<<extra data two from crashclient>>\n";

unsigned char *g_low = nullptr;
std::uint32_t  g_flags = 7;
bool           g_baseName = false;
int            g_dumpRequested = -1;
int            g_dumpGenerated = -1;
int            g_monitor       = -1;
char           g_stack[1 << 16];

std::uint32_t lowAddress(std::size_t offset)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(g_low + offset));
}

void put(std::size_t offset, std::uint32_t value)
{
    std::memcpy(g_low + offset, &value, sizeof value);
}

void onFault(int, siginfo_t *, void *ucontext)
{
    const auto *uc = static_cast<const ucontext_t *>(ucontext);
    const auto  reg = [uc](int r) { return static_cast<std::uint32_t>(uc->uc_mcontext.gregs[r]); };
    put(k_RECORD + 0, 0xC0000005);
    put(k_RECORD + 12, reg(REG_RIP));
    put(k_RECORD + 16, 2);
    put(k_RECORD + 20, 1);
    put(k_RECORD + 24, 0);
    put(k_CONTEXT + 176, reg(REG_RAX));
    put(k_CONTEXT + 164, reg(REG_RBX));
    put(k_CONTEXT + 172, reg(REG_RCX));
    put(k_CONTEXT + 168, reg(REG_RDX));
    put(k_CONTEXT + 160, reg(REG_RSI));
    put(k_CONTEXT + 156, reg(REG_RDI));
    put(k_CONTEXT + 180, reg(REG_RBP));
    put(k_CONTEXT + 184, reg(REG_RIP));
    put(k_CONTEXT + 196, lowAddress(k_NAME));  // a readable 32-bit "stack"
    put(k_CONTEXT + 188, 0x23);
    put(k_CONTEXT + 192, reg(REG_EFL));
    put(k_POINTERS + 0, lowAddress(k_RECORD));
    put(k_POINTERS + 4, lowAddress(k_CONTEXT));

    CrashData block;
    block.flags               = g_flags;
    block.threadId            = static_cast<std::uint32_t>(::gettid());
    block.d_exceptionPointers = lowAddress(k_POINTERS);
    block.extraData1Address   = lowAddress(k_EXTRA1);
    block.extraData1Length    = sizeof k_EXTRA1_TEXT - 1;
    block.extraData2Address   = lowAddress(k_EXTRA2);
    block.extraData2Length    = sizeof k_EXTRA2_TEXT - 1;
    if (g_baseName) {
        block.baseNameAddress = lowAddress(k_NAME);
        block.baseNameLength  = static_cast<std::uint32_t>(std::strlen(reinterpret_cast<char *>(g_low + k_NAME)));
    }
    unsigned char wire[CrashMonProtocolUtil::k_CRASH_DATA_SIZE];
    CrashMonProtocolUtil::encodeCrashData(wire, block);
    std::memcpy(g_low + k_BLOCK, wire, sizeof wire);

    std::uint64_t count = 0;
    pollfd        set   = {g_dumpGenerated, POLLIN, 0};
    if (::poll(&set, 1, 0) > 0) {
        (void)!::read(g_dumpGenerated, &count, sizeof count);  // reset
    }
    count = 1;
    (void)!::write(g_dumpRequested, &count, sizeof count);
    pollfd waits[2] = {{g_dumpGenerated, POLLIN, 0}, {g_monitor, POLLIN, 0}};
    while (::poll(waits, 2, -1) < 0 && EINTR == errno) {
    }
    ::_exit(42);
}

// The real fault (kept from the undefined-behaviour checker, which would
// stop the program before it).
__attribute__((noinline, no_sanitize("undefined"))) void crash()
{
    volatile int *volatile nothing = nullptr;
    *nothing = 42;
}

int connectTo(const char *path)
{
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    if (fd < 0 || 0 != ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address)) {
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *pipeName = nullptr;
    const char *baseName = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (0 == argument.rfind("--pipe-name=", 0)) {
            pipeName = argv[i] + 12;
        }
        else if (0 == argument.rfind("--flags=", 0)) {
            g_flags = static_cast<std::uint32_t>(std::strtoul(argv[i] + 8, nullptr, 10));
        }
        else if (0 == argument.rfind("--base-name=", 0)) {
            baseName = argv[i] + 12;
        }
    }
    if (!pipeName) {
        std::fprintf(stderr, "usage: crashclient --pipe-name=PATH [--flags=N] [--base-name=TEXT]\n");
        return 2;
    }
    void *low = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (MAP_FAILED == low) {
        return 5;
    }
    g_low = static_cast<unsigned char *>(low);
    std::memcpy(g_low + k_EXTRA1, k_EXTRA1_TEXT, sizeof k_EXTRA1_TEXT);
    std::memcpy(g_low + k_EXTRA2, k_EXTRA2_TEXT, sizeof k_EXTRA2_TEXT);
    if (baseName) {
        std::snprintf(reinterpret_cast<char *>(g_low + k_NAME), 512, "%s", baseName);
        g_baseName = true;
    }
    // Only the heap holds this text: a full-memory dump shows it.
    char *heapMarker = static_cast<char *>(std::malloc(64));
    std::snprintf(heapMarker, 64, "CRASHCLIENT-HEAP-MARKER-%d", static_cast<int>(::getpid()));

    const int connection = connectTo(pipeName);
    if (connection < 0) {
        return 3;
    }
    CrashMonRequest request;
    request.version     = CrashMonProtocolUtil::k_VERSION;
    request.tag         = CrashMonProtocolUtil::k_TAG_REGISTRATION;
    request.pid         = static_cast<std::uint32_t>(::getpid());
    request.crashData_p = lowAddress(k_BLOCK);
    unsigned char wire[CrashMonProtocolUtil::k_MESSAGE_SIZE];
    CrashMonProtocolUtil::encodeRequest(wire, request);
    if (::send(connection, wire, sizeof wire, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof wire)) {
        return 3;
    }
    unsigned char reply[CrashMonProtocolUtil::k_MESSAGE_SIZE];
    alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))];
    iovec  data   = {reply, sizeof reply};
    msghdr header = {};
    header.msg_iov        = &data;
    header.msg_iovlen     = 1;
    header.msg_control    = control;
    header.msg_controllen = sizeof control;
    CrashMonReply decoded;
    const ssize_t received = ::recvmsg(connection, &header, MSG_CMSG_CLOEXEC);
    const cmsghdr *rights  = CMSG_FIRSTHDR(&header);
    if (received != static_cast<ssize_t>(sizeof reply) ||
        0 != CrashMonProtocolUtil::decodeReply(&decoded, reply, sizeof reply) ||
        !CrashMonProtocolUtil::isValidReply(decoded) || !rights || SCM_RIGHTS != rights->cmsg_type ||
        rights->cmsg_len != CMSG_LEN(3 * sizeof(int))) {
        return 4;
    }
    int handles[3];
    std::memcpy(handles, CMSG_DATA(rights), sizeof handles);
    g_dumpRequested = handles[decoded.dumpRequestedEvent];
    g_dumpGenerated = handles[decoded.dumpGeneratedEvent];
    g_monitor       = handles[decoded.serverProcess];
    ::close(connection);
    // Hosts that restrict tracing to descendants let the monitor read us.
    ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(decoded.serverPid), 0, 0, 0);

    stack_t alternate = {};
    alternate.ss_sp   = g_stack;
    alternate.ss_size = sizeof g_stack;
    ::sigaltstack(&alternate, nullptr);
    struct sigaction action = {};
    action.sa_sigaction     = &onFault;
    action.sa_flags         = SA_SIGINFO | SA_ONSTACK;
    ::sigaction(SIGSEGV, &action, nullptr);

    crash();
    std::free(heapMarker);
    return 0;
}
