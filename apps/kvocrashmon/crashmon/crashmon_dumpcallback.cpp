/*
 * Turns one client's request into an error log and a minidump in the monitor's current directory.
 * handleRequest decodes the crash-data block, settles one base name for both files, then runs
 * writeErrorLog before writeDump. The block, base name, exception and extra data come through the
 * ClientMemoryReader, whose failures are logged and cost only the part that needed them. The
 * report and extra-data buffers are shared by all requests, so handleRequest takes the crash lock
 * before anything else.
 */
#include <kvocrashmon/crashmon/crashmon_dumpcallback.h>

#include <kvocrashmon/crashmon/crashmon_crashlock.h>
#include <kvocrashmon/crashmon/crashmon_housekeeping.h>
#include <kvocrashmon/kofl/kofl_log.h>

#include <vibc_crashservices.h>

#include <kemb_uuidutil.h>

#include <windbghelp_dbghelp.h>

#include <winbase_lasterror.h>
#include <winbase_module.h>
#include <winbase_process.h>
#include <winbase_processmemory.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace kvocrashmon {
namespace crashmon {

namespace {

KOFL_LOG_SET_CATEGORY("CRASHMON");

typedef vibc::CrashMonProtocolUtil Protocol;
typedef vibc::ErrorLogReport       Report;

// Process-wide, used only under the crash lock.
char         *g_reportBuffer = nullptr;
unsigned char g_extraData[DumpCallback::k_EXTRA_DATA_PIECE];

std::uint32_t wordAt(const unsigned char *at)
{
    std::uint32_t value;
    // Copied rather than cast, because the position in a byte array need not be aligned for a
    // 32-bit read.
    std::memcpy(&value, at, sizeof value);
    return value;
}

// An address as the messages print it.
std::string pointerText(std::uint32_t address)
{
    std::ostringstream text;
    text << std::uppercase << std::hex << std::setw(8) << std::setfill('0') << address;
    return text.str();
}

std::string newGuid()
{
    kemb::Uuid uuid;
    kemb::UuidUtil::generate(&uuid);
    return std::string(kemb::UuidUtil::toString(uuid));
}

bool writeAll(int fd, const void *bytes, std::size_t length, DWORD *error)
{
    const char *at = static_cast<const char *>(bytes);
    // One write may take fewer bytes than asked, so the rest is offered again until nothing is
    // left; an interrupted call is simply repeated.
    while (length > 0) {
        const ssize_t n = ::write(fd, at, length);
        if (n < 0 && EINTR == errno) {
            continue;
        }
        // A result of 0 sets no errno, so it gets a general error; counting it as progress could
        // loop forever.
        if (n <= 0) {
            *error = n < 0 ? winbase::errorFromErrno(errno) : ERROR_GEN_FAILURE;
            return false;
        }
        at += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

int createFile(const char *name, DWORD *error)
{
    // An existing file of the same name is emptied and reused, which matters when a client sends
    // the same base name twice.
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = winbase::errorFromErrno(errno);
    }
    return fd;
}

// Returns 0 or the system error, since a delayed write failure may show up only at close.
DWORD closeFile(int fd)
{
    return 0 == ::close(fd) ? 0 : winbase::errorFromErrno(errno);
}

void copyName(char (&target)[DumpCallback::k_NAME_SIZE], const std::string &text)
{
    // The array reference keeps sizeof at the full 260 bytes, so longer text is cut to 259
    // characters and still terminated.
    std::snprintf(target, sizeof target, "%s", text.c_str());
}

}  // namespace

ClientMemoryReader::~ClientMemoryReader() = default;

bool ProcessMemoryReader::read(std::uint32_t address, void *target, std::size_t size, DWORD *error) const
{
    // The address is widened as an unsigned value, so one at 0x80000000 or above is not
    // sign-extended on the way to a pointer.
    if (ReadProcessMemory(d_process, reinterpret_cast<LPCVOID>(static_cast<std::uintptr_t>(address)), target, size,
                          nullptr)) {
        return true;
    }
    *error = GetLastError();
    return false;
}

std::string DumpCallback::imageNameOf(std::string_view moduleFileName)
{
    std::string name(moduleFileName);
    // Scans backwards, cutting at each dot, so the leftmost dot of the file name wins:
    // "/opt/app.bin.exe" shrinks to "/opt/app.bin", then "/opt/app", and the slash yields "app".
    // Dots in directory names are not reached. Index 0 is not examined, and without a separator
    // after it the result is "kvo".
    for (std::size_t i = name.size(); i-- > 1;) {
        if ('.' == name[i]) {
            name.resize(i);
        }
        else if ('/' == name[i] || '\\' == name[i]) {
            return name.substr(i + 1);
        }
    }
    return "kvo";
}

std::string DumpCallback::getProcessImageName(const vibc::ClientInfo &client)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(client.pid()));
    char          module[261];
    // readlink adds no terminator, so the returned length bounds the view below; a path over 260
    // bytes arrives cut.
    const ssize_t length = ::readlink(link, module, sizeof module - 1);
    if (length < 0) {
        KOFL_LOG_ERROR << "Failed to get the process image name: " << winbase::errorFromErrno(errno);
        return "kvo";
    }
    return imageNameOf(std::string_view(module, static_cast<std::size_t>(length)));
}

std::string_view DumpCallback::lastComponent(std::string_view baseName)
{
    // Dropping the path keeps the files in the current directory whatever the client sends:
    // "C:\logs\run7" gives "run7". A name ending in a separator gives an empty string.
    const std::size_t at = baseName.find_last_of("\\/:");
    return std::string_view::npos == at ? baseName : baseName.substr(at + 1);
}

std::string DumpCallback::generatedBaseName(const char *prefix, const std::string &image, const char *guid)
{
    const std::size_t fixed = std::strlen(prefix) + 1 + std::strlen(guid);
    const std::size_t room  = k_NAME_SIZE - 1 - 4;  // the name and ".log" within 259
    // With a 36-character guid, "crash-" makes fixed 43 and leaves 212 of the 255 characters for
    // the image. The comparison keeps the unsigned subtraction from wrapping when prefix and guid
    // alone fill the room.
    const std::size_t kept  = fixed < room ? std::min(image.size(), room - fixed) : 0;
    return prefix + image.substr(0, kept) + "-" + guid;
}

int DumpCallback::readExceptionCopy(ExceptionCopy            *copy,
                                    const ClientMemoryReader &reader,
                                    std::uint32_t             exceptionPointers)
{
    // Two 32-bit pointers in the client's layout: the exception record's address, then the
    // context's.
    unsigned char pointers[8];
    DWORD         error = 0;
    if (!reader.read(exceptionPointers, pointers, sizeof pointers, &error)) {
        KOFL_LOG_ERROR << "Failed to read d_exceptionPointers(" << pointerText(exceptionPointers)
                       << ") from client: " << error;
        return -1;
    }
    const std::uint32_t recordAddress  = wordAt(pointers);
    const std::uint32_t contextAddress = wordAt(pointers + 4);
    if (0 == recordAddress) {
        return -1;
    }
    copy->records.clear();
    std::set<std::uint32_t> seen;
    for (std::uint32_t next = recordAddress; 0 != next;) {
        // The insert both tests and remembers the address: for a chain A, B, A the third turn
        // finds A already there and stops with two records copied.
        if (copy->records.size() >= static_cast<std::size_t>(k_MAX_CHAIN_RECORDS) || !seen.insert(next).second) {
            break;  // an endless or cyclic chain ends here
        }
        std::array<unsigned char, vibc::ClientException::k_RECORD_SIZE> record;
        // A failure further down the chain keeps the records already copied; a failure on the
        // first leaves the list empty, which the check after the loop turns into -1.
        if (!reader.read(next, record.data(), record.size(), &error)) {
            KOFL_LOG_ERROR << "Failed to read exception record(" << pointerText(next)
                           << ", index=" << copy->records.size() << ") from client: " << error;
            break;
        }
        copy->records.push_back(record);
        // Offset 8 holds the next-record address in the 32-bit record, after the code and the
        // flags; 0 ends the chain.
        next = wordAt(record.data() + 8);
    }
    if (copy->records.empty()) {
        return -1;
    }
    // Unlike later chain records, the context is required: without it the caller writes no error
    // log at all.
    if (!reader.read(contextAddress, copy->context.data(), copy->context.size(), &error)) {
        KOFL_LOG_ERROR << "Failed to read context(" << pointerText(contextAddress) << ") from client: " << error;
        return -1;
    }
    return 0;
}

void DumpCallback::copyExtraData(int fd, const ClientMemoryReader &reader, std::uint32_t address, std::uint32_t length)
{
    std::uint64_t done = 0;
    while (done < length) {
        // A length of 150000 goes out as 65536, 65536 and 18928 bytes. Pieces written before a
        // failure stay in the file, and the caller carries on with the next section.
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, k_EXTRA_DATA_PIECE));
        DWORD             error = 0;
        if (!reader.read(static_cast<std::uint32_t>(address + done), g_extraData, piece, &error)) {
            KOFL_LOG_ERROR << "Failed to read extra data from client at address " << pointerText(address)
                           << ", len=" << length << ", error=" << error;
            return;
        }
        if (!writeAll(fd, g_extraData, piece, &error)) {
            KOFL_LOG_ERROR << "Failed to write extra data to file: " << error;
            return;
        }
        done += piece;
    }
}

void DumpCallback::writeErrorLog(HANDLE                    process,
                                 const ClientMemoryReader &reader,
                                 const vibc::CrashData    &block,
                                 const char               *guid,
                                 const char               *logName,
                                 const char               *dumpName)
{
    ExceptionCopy copy;
    // Done before the file is created, so an unreadable exception leaves no empty log behind.
    if (0 != readExceptionCopy(&copy, reader, block.d_exceptionPointers)) {
        return;
    }
    DWORD     error = 0;
    const int fd    = createFile(logName, &error);
    if (fd < 0) {
        KOFL_LOG_ERROR << "Failed to create errlog file(" << logName << "): " << error;
        return;
    }
    // Allocated by the first request that gets here and kept for later ones. If it fails, the
    // formatted sections are skipped but the extra data is still copied, and the next request
    // tries again.
    if (!g_reportBuffer) {
        g_reportBuffer = static_cast<char *>(std::malloc(Report::k_CLIENT_BUFFER_SIZE));
    }
    // exception() takes the front record, which exists because readExceptionCopy returned 0.
    const vibc::ClientException exception = copy.exception();
    if (g_reportBuffer) {
        int n = Report::writeErrorLogPreamble(g_reportBuffer, Report::k_CLIENT_BUFFER_SIZE, process, exception);
        if (!writeAll(fd, g_reportBuffer, static_cast<std::size_t>(n), &error)) {
            KOFL_LOG_ERROR << "Failed to write preamble to errlog file: " << error;
        }
        // Overwrites the preamble, which has already gone to the file; each section must be
        // written out before the next is formatted.
        n = std::snprintf(g_reportBuffer, Report::k_CLIENT_BUFFER_SIZE, "crashmon_guid: %s\n", guid);
        // The name is empty when no dump was asked for, and the line is then left out.
        if (dumpName[0]) {
            n += std::snprintf(g_reportBuffer + n, Report::k_CLIENT_BUFFER_SIZE - n, "crashmon_dump_file: %s\n",
                               dumpName);
        }
        if (!writeAll(fd, g_reportBuffer, static_cast<std::size_t>(n), &error)) {
            KOFL_LOG_ERROR << "Failed to write crashmon fields to errlog file: " << error;
        }
    }
    if (0 != block.extraData1Address) {
        copyExtraData(fd, reader, block.extraData1Address, block.extraData1Length);
    }
    if (g_reportBuffer) {
        const int n = Report::writeErrorLogDetails(g_reportBuffer, Report::k_CLIENT_BUFFER_SIZE, process, exception);
        if (!writeAll(fd, g_reportBuffer, static_cast<std::size_t>(n), &error)) {
            KOFL_LOG_ERROR << "Failed to write details to errlog file: " << error;
        }
    }
    if (0 != block.extraData2Address) {
        copyExtraData(fd, reader, block.extraData2Address, block.extraData2Length);
    }
    if (const DWORD closeError = closeFile(fd)) {
        KOFL_LOG_ERROR << "Failed to close errlog file: " << closeError;
    }
}

void DumpCallback::writeDump(const vibc::ClientInfo &client,
                             DWORD                   threadId,
                             std::uint32_t           exceptionPointers,
                             const char             *dumpName,
                             bool                    fullMemory)
{
    DWORD     error = 0;
    const int fd    = createFile(dumpName, &error);
    if (fd < 0) {
        KOFL_LOG_ERROR << "Failed to create dump file(" << dumpName << "): " << error;
        return;
    }
    MiniDumpWriteDumpFn writer = nullptr;
    HMODULE             module = ::vibc::CrashServices::loadMiniDumpWriter(&writer);
    // The address lies in the client: the writer reads it there.
    const MINIDUMP_EXCEPTION_INFORMATION information = {
        threadId, reinterpret_cast<EXCEPTION_POINTERS *>(static_cast<std::uintptr_t>(exceptionPointers)), TRUE};
    if (!module) {
        KOFL_LOG_ERROR << "Failed to write dump: " << ERROR_PROC_NOT_FOUND;
    }
    else {
        // The file descriptor travels in the HANDLE argument. The writer works from the client's
        // process handle, so the ClientMemoryReader plays no part in the dump.
        if (!writer(client.process(), static_cast<DWORD>(client.pid()),
                    reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd)),
                    fullMemory ? MiniDumpWithFullMemory : MiniDumpNormal, &information, nullptr, nullptr)) {
            KOFL_LOG_ERROR << "Failed to write dump: " << GetLastError();
        }
        // Released only after the call, because the writer's code lives in this module.
        FreeLibrary(module);
    }
    if (const DWORD closeError = closeFile(fd)) {
        KOFL_LOG_ERROR << "Failed to close dump file: " << closeError;
    }
}

void DumpCallback::handleRequest(const vibc::ClientInfo &client, const ClientMemoryReader &reader)
{
    CrashLock::Guard  guard;
    // Made afresh for each request, so two crashes of the same program get different generated
    // names. The log records it even when the client chose the base name.
    const std::string guid = newGuid();
    KOFL_LOG_INFO << "Inside generate dump callback for pid(" << client.pid() << "), guid=" << guid;

    unsigned char wire[Protocol::k_CRASH_DATA_SIZE];
    DWORD         error = 0;
    // The flags, addresses and names all come from this block, so without it the request ends with
    // no files.
    if (!reader.read(client.crashDataPointer(), wire, sizeof wire, &error)) {
        KOFL_LOG_ERROR << "Could not read crashDataPointer(" << pointerText(client.crashDataPointer())
                       << ") from client: " << error;
        return;
    }
    vibc::CrashData block;
    Protocol::decodeCrashData(&block, wire, sizeof wire);
    KOFL_LOG_INFO << "Got flags(" << static_cast<std::int32_t>(block.flags) << ") threadId(" << block.threadId
                  << ") exceptionPointers(" << pointerText(block.d_exceptionPointers) << ")";
    const bool wantsLog  = block.wantsErrorLog();
    const bool wantsDump = block.wantsDump();

    // All three start empty, and a file that is not wanted keeps its empty name in the calls
    // below.
    char baseName[k_NAME_SIZE] = {};
    char logName[k_NAME_SIZE]  = {};
    char dumpName[k_NAME_SIZE] = {};
    if (0 != block.baseNameAddress) {
        // Taken as signed, so a wire value of 0xFFFFFFFF becomes -1 and is refused before any
        // read.
        const std::int32_t length = static_cast<std::int32_t>(block.baseNameLength);
        char               bytes[Protocol::k_MAX_BASE_NAME_LENGTH + 1] = {};
        const std::size_t  used   = length < 0 ? 0 : block.usedBaseNameLength();
        if (length >= 0 && reader.read(block.baseNameAddress, bytes, used, &error)) {
            copyName(baseName, std::string(lastComponent(std::string_view(bytes, std::strlen(bytes)))));
        }
        else {
            // No read was tried in this case, so the error still holds no cause and is set here
            // for the message.
            if (length < 0) {
                error = ERROR_INVALID_PARAMETER;
            }
            KOFL_LOG_ERROR << "Could not read base name from client: " << error;
            // The different prefix also keeps these files out of the clean-up, which tests for
            // "crash-" at the start.
            copyName(baseName, generatedBaseName("noncrash-", getProcessImageName(client), guid.c_str()));
        }
    }
    else {
        copyName(baseName, generatedBaseName("crash-", getProcessImageName(client), guid.c_str()));
    }
    if (wantsLog) {
        // 255 characters, the four of the extension and the terminator fill the 260 bytes exactly,
        // so a long client name loses its own tail rather than ".log".
        std::snprintf(logName, sizeof logName, "%.255s.log", baseName);
    }
    if (wantsDump) {
        std::snprintf(dumpName, sizeof dumpName, "%.255s.dmp", baseName);
    }
    if (wantsLog) {
        KOFL_LOG_INFO << "Generating log: " << logName;
        writeErrorLog(client.process(), reader, block, guid.c_str(), logName, dumpName);
    }
    if (wantsDump) {
        KOFL_LOG_INFO << "Generating dump: " << dumpName;
        // Runs whatever became of the error log: writeErrorLog returns no status, and its failures
        // are only logged.
        writeDump(client, block.threadId, block.d_exceptionPointers, dumpName, block.wantsFullMemory());
    }
    // Tests the final name, so a client that sends "crash-run7" itself has its files tracked as
    // well.
    if (0 == std::strncmp(baseName, "crash-", 6)) {
        Housekeeping::trackCrashFiles(logName, dumpName);
    }
    KOFL_LOG_INFO << "Finished dump callback for pid(" << client.pid() << ")";
}

void DumpCallback::generateDumpCallback(const std::shared_ptr<vibc::ClientInfo> &client)
{
    // The temporary reader lives until handleRequest returns, which covers every read made through
    // it.
    handleRequest(*client, ProcessMemoryReader(client->process()));
}

}  // namespace crashmon
}  // namespace kvocrashmon
