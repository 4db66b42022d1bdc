#include <lavshm_shmslavesocketutil.h>

#include <lavshm_shmsocket.h>

#include <nire_encsocket.h>
#include <vibio_winwfmo.h>

#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_process.h>
#include <winbase_system.h>
#include <winbase_toolhelp.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

KIVL_LOG_SET_CATEGORY("lavshm.ssu");

namespace lavshm {
namespace {

// Everything the link's socket needs, released in order when the last
// reference to the socket goes: the encrypting socket, the shared-memory
// socket, then the hold on the wait dispatcher, whose thread then ends
// and frees it.
// Set by the wait thread once it has logged its exit and freed the
// dispatcher, so that whoever drops the link can wait for that: the thread
// is detached, and without the wait it could still be logging while the
// process tears its logger down.
struct ThreadExit {
    std::mutex              mutex;
    std::condition_variable done;
    bool                    exited = false;
    std::thread::id         id;

    void markExited()
    {
        std::lock_guard<std::mutex> lock(mutex);
        exited = true;
        done.notify_all();
    }

    // Bounded: a wait thread that hangs must not hang its owner too.
    void awaitUnlessOnThread()
    {
        if (std::this_thread::get_id() == id) {
            return;  // dropped from a callback on the wait thread itself
        }
        std::unique_lock<std::mutex> lock(mutex);
        done.wait_for(lock, std::chrono::seconds(5), [this] { return exited; });
    }
};

struct Record {
    vibio::WinWfmo              *wfmo;
    std::shared_ptr<ThreadExit>  exit;
    kyrma::ManagedPtr<ShmSocket> socket;
    std::unique_ptr<nire::EncSocket> encrypted;

    ~Record()
    {
        encrypted.reset();
        socket.reset();
        wfmo->release();
        exit->awaitUnlessOnThread();
    }
};

std::uint32_t loadU32(const unsigned char *bytes)
{
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
           std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
}

HANDLE asHandle(std::uint32_t value)
{
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value));
}

// Takes the host's `value` over, expecting an object (`wantObject`) or
// the region's descriptor; the wrong kind is closed and fails with
// `ERROR_INVALID_HANDLE`.
bool duplicate(HANDLE hostProcess, std::uint32_t value, bool wantObject, HANDLE *result)
{
    // The host's values are its descriptors, also when the host is this
    // process (tests): always the descriptor route.
    bool isObject = false;
    if (!winbase::ProcessUtil::duplicateDescriptor(hostProcess, asHandle(value), result,
                                                   &isObject)) {
        return false;
    }
    if (isObject != wantObject) {
        if (isObject) {
            CloseHandle(*result);
        }
        else {
            ::close(static_cast<int>(reinterpret_cast<std::intptr_t>(*result)));
        }
        *result = nullptr;
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

}  // close unnamed namespace

int ShmSocketUtil::openParentProcess(HANDLE *result)
{
    // Only the process list is read; the platform layer keeps no heap
    // lists to snapshot.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        KIVL_LOG_ERROR << "Failed to get process snapshot, err: " << GetLastError();
        return -1;
    }
    PROCESSENTRY32 entry;
    std::memset(&entry, 0, sizeof entry);
    entry.dwSize = sizeof entry;
    if (!Process32First(snapshot, &entry)) {
        KIVL_LOG_ERROR << "Failed to get process entry, err: " << GetLastError();
        CloseHandle(snapshot);
        return -1;
    }
    const DWORD me     = GetCurrentProcessId();
    bool        found  = false;
    do {
        if (entry.th32ProcessID == me) {
            found = true;
            break;
        }
    } while (Process32Next(snapshot, &entry));
    CloseHandle(snapshot);
    if (!found) {
        KIVL_LOG_ERROR << "Failed to find my process id";
        return -1;
    }
    if (entry.th32ParentProcessID == 0) {
        KIVL_LOG_ERROR << "Bad parent process id";
        return -1;
    }
    HANDLE parent = OpenProcess(PROCESS_DUP_HANDLE, FALSE, entry.th32ParentProcessID);
    if (!parent) {
        KIVL_LOG_ERROR << "Failed to open parent process, err: " << GetLastError();
        return -1;
    }
    *result = parent;
    return 0;
}

int ShmSocketUtil::localizeHeader(LocalizedHeader     *result,
                                  HANDLE               hostProcess,
                                  const unsigned char *header)
{
    struct Step {
        std::size_t offset;
        const char *failure;
        void (LocalizedHeader::*set)(HANDLE);
    };
    static const Step steps[] = {
        {0, "Failed to duplicate mutex handle, err: ", &LocalizedHeader::setMutex},
        {4, "Failed to duplicate dataAvailable handle, err: ",
         &LocalizedHeader::setDataAvailable},
        {8, "Failed to duplicate clearToSend handle, err: ", &LocalizedHeader::setClearToSend},
        {12, "Failed to duplicate lifetime mutex handle, err: ",
         &LocalizedHeader::setLifetimeMutex},
        {16, "Failed to duplicate lifetime available handle, err: ",
         &LocalizedHeader::setLifetimeAvailable},
    };
    for (const Step& step : steps) {
        HANDLE handle = nullptr;
        if (!duplicate(hostProcess, loadU32(header + step.offset), true, &handle)) {
            KIVL_LOG_ERROR << step.failure << GetLastError();
            return -1;
        }
        (result->*step.set)(handle);
    }
    return 0;
}

int ShmSocketUtil::createSlaveSocket(kyrma::ManagedPtr<ShmSocket> *result,
                                     vibio::WinWfmo               *waitDispatcher,
                                     int                           handle,
                                     int                           pagesPerRing,
                                     kyrma::Allocator             *basicAllocator,
                                     int                           hostProcessId)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const std::int64_t pageSize = info.dwPageSize;
    if (pagesPerRing <= 0 || pageSize * (2 * std::int64_t(pagesPerRing) + 1) > INT32_MAX) {
        // No byte could ever pass (or the ring offsets would not fit).
        KIVL_LOG_ERROR << "Bad pages per ring: " << pagesPerRing;
        return -1;
    }
    HANDLE host = nullptr;
    if (hostProcessId != 0) {
        host = OpenProcess(PROCESS_DUP_HANDLE, FALSE, DWORD(hostProcessId));
        if (!host) {
            KIVL_LOG_ERROR << "Failed to open parent process, err: " << GetLastError();
            return -1;
        }
    }
    else {
        const int rv = openParentProcess(&host);
        if (rv != 0) {
            KIVL_LOG_ERROR << "Failed to get parent process info, rv: " << rv;
            return -1;
        }
    }
    HANDLE mapping = nullptr;
    if (!duplicate(host, std::uint32_t(handle), false, &mapping)) {
        KIVL_LOG_ERROR << "Failed to duplicate file mapping handle, err: " << GetLastError();
        CloseHandle(host);
        return -1;
    }
    const int         fd   = static_cast<int>(reinterpret_cast<std::intptr_t>(mapping));
    const std::size_t size = std::size_t(pageSize) * (2 * std::size_t(pagesPerRing) + 1);
    // A mapping shorter than the view would fault on access: refuse it.
    void *address = lseek(fd, 0, SEEK_END) >= off_t(size)
                        ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                        : (errno = EINVAL, MAP_FAILED);
    if (address == MAP_FAILED) {
        KIVL_LOG_FATAL << "Failed to map file, error: " << errno;
        ::close(fd);
        CloseHandle(host);
        return -1;
    }
    auto view = std::make_shared<MappedRegion>(address, size, fd);
    LocalizedHeader slave;
    LocalizedHeader master;
    int             rv = localizeHeader(&slave, host, view->address() + ShmSocket::k_SLAVE_HEADER);
    if (rv != 0) {
        KIVL_LOG_ERROR << "Failed to localize slave header, rv: " << rv;
        CloseHandle(host);
        return -1;
    }
    rv = localizeHeader(&master, host, view->address() + ShmSocket::k_MASTER_HEADER);
    CloseHandle(host);
    if (rv != 0) {
        KIVL_LOG_ERROR << "Failed to localize master header, rv: " << rv;
        return -1;
    }
    *result = kyrma::ManagedPtrUtil::make<ShmSocket>(basicAllocator,
                                                    waitDispatcher,
                                                    int(pageSize),
                                                    pagesPerRing,
                                                    std::move(view),
                                                    std::move(slave),
                                                    std::move(master),
                                                    basicAllocator);
    return 0;
}

int ShmSocketUtil::createSlaveSocketFromHandle(std::shared_ptr<ephn::Socket> *result,
                                               int                            handle,
                                               int                            pagesPerRing,
                                               kyrma::Allocator              *basicAllocator,
                                               int                            hostProcessId)
{
    auto *wfmo = new vibio::WinWfmo(basicAllocator);
    wfmo->acquire();
    auto        exit = std::make_shared<ThreadExit>();
    std::thread waiter([wfmo, exit] {
        wfmo->run();
        KIVL_LOG_INFO << "exiting thread";
        delete wfmo;  // the thread that leaves the loop frees the dispatcher
        exit->markExited();
    });
    exit->id = waiter.get_id();
    waiter.detach();

    auto record  = std::make_shared<Record>();
    record->wfmo = wfmo;
    record->exit = exit;
    const int rc = createSlaveSocket(&record->socket, wfmo, handle, pagesPerRing,
                                     basicAllocator, hostProcessId);
    if (rc != 0) {
        KIVL_LOG_ERROR << "Failed to create shared memory socket: rc " << rc;
        return -1;  // the record goes, and with it the thread
    }
    const std::string name = "SHM_SLAVE-" + std::to_string(handle);
    record->encrypted = std::make_unique<nire::EncSocket>(record->socket.get(), name,
                                                          basicAllocator);
    *result = std::shared_ptr<ephn::Socket>(record, record->encrypted.get());
    return 0;
}

}  // namespace lavshm
