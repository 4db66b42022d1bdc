// The slave end of the shared-memory link reads everything in the region
// from memory that the host process writes: the five handle values of a
// header, which `lavshm::ShmSocketUtil::localizeHeader` takes over, and the
// ring counters (`numBytes`, `readOffset`, `ringOffset`) that each read
// and write of `lavshm::ShmSocket` uses.  Whatever they hold, localizing
// succeeds or fails cleanly, and a read or write completes (bounded) with
// a status, never touching memory outside the region.
//
// Input: 20 bytes of header values (taken over from this process), then a
// choice of ring and 12 bytes of counters, and the sizes of a read and a
// write.

#include <fuzz_input.h>

#include <lavshm_shmslavesocketutil.h>
#include <lavshm_shmsocket.h>

#include <ostrel_shmmaster.h>
#include <vibio_winwfmo.h>

#include <winbase_handles.h>
#include <winbase_process.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

namespace fuzz_lavshm_region {

namespace {

vibio::WinWfmo& waits()
{
    static vibio::WinWfmo *wfmo = [] {
        auto *w = new vibio::WinWfmo;
        w->acquire();
        std::thread([w] { w->run(); }).detach();
        return w;
    }();
    return *wfmo;
}

struct Done {
    std::mutex              mutex;
    std::condition_variable changed;
    bool                    done   = false;
    int                     status = 0;

    ephn::Socket::Callback callback()
    {
        return [this](int s, int) {
            std::lock_guard<std::mutex> guard(mutex);
            done   = true;
            status = s;
            changed.notify_all();
        };
    }
    bool wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [this] { return done; });
    }
};

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);

    unsigned char header[32] = {};
    for (int i = 0; i < 20; ++i) {
        header[i] = in.takeByte();
    }
    HANDLE self = OpenProcess(PROCESS_DUP_HANDLE, FALSE, GetCurrentProcessId());
    {
        lavshm::LocalizedHeader localized;
        const int rc = lavshm::ShmSocketUtil::localizeHeader(&localized, self, header);
        if (rc != 0 && rc != -1) {
            __builtin_trap();
        }
    }
    CloseHandle(self);

    ostrel::ShmMaster master;
    if (master.create(1) != 0) {
        return 0;
    }
    kyrma::ManagedPtr<lavshm::ShmSocket> socket;
    if (lavshm::ShmSocketUtil::createSlaveSocket(&socket, &waits(), master.mappingHandle(), 1,
                                                 nullptr, int(getpid())) != 0) {
        __builtin_trap();
    }
    master.write("seed", 4, 1000);  // the slave's ring holds data
    const bool        slaveRing = in.takeBool();
    const std::size_t counters  = slaveRing ? lavshm::ShmSocket::k_SLAVE_COUNTERS
                                            : lavshm::ShmSocket::k_MASTER_COUNTERS;
    for (int i = 0; i < 12; ++i) {
        master.region()[counters + std::size_t(i)] = in.takeByte();
    }
    std::vector<char> buffer(std::size_t(in.takeInRange(0, 3 * master.capacity())));
    Done              read;
    socket->read(buffer.data(), int(buffer.size()), read.callback());
    std::vector<char> out(std::size_t(in.takeInRange(0, 3 * master.capacity())), 'x');
    Done              write;
    socket->write(out.data(), int(out.size()), write.callback());
    master.letGo();  // a read or write still waiting completes with -2
    if (!read.wait() || !write.wait()) {
        __builtin_trap();  // hung
    }
    socket.reset();
    Done flushed;
    auto callback = flushed.callback();
    waits().execute([callback] { callback(0, 0); });
    flushed.wait();
    return 0;
}

}  // namespace fuzz_lavshm_region
