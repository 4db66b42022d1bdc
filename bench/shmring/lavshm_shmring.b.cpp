// Throughput of the shared-memory link's socket (lavshm::ShmSocket) from
// this process to a host in another process, 16 pages per ring, in writes
// of 4 KiB and 64 KiB; beside it Boost.Interprocess's message_queue moving
// the same bytes in messages of the same size between two processes.  The
// other process is this program started again with a role in its
// environment.  Ratio: ShmSocket bytes/s over message_queue bytes/s.

#include <lavshm_shmslavesocketutil.h>
#include <lavshm_shmsocket.h>

#include <ostrel_shmmaster.h>
#include <vibio_winwfmo.h>

#include <boost/interprocess/ipc/message_queue.hpp>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

namespace bip = boost::interprocess;

constexpr int k_PAGES = 16;

// The host's role: makes the region, tells its handle on fd 3, then reads
// and drops everything until the slave goes.
int runMaster()
{
    ostrel::ShmMaster master;
    if (master.create(k_PAGES) != 0) {
        return 3;
    }
    const std::string handle = std::to_string(master.mappingHandle()) + "\n";
    if (::write(3, handle.data(), handle.size()) < 0 || !master.waitSlaveAvailable(20000)) {
        return 4;
    }
    std::vector<char> sink(std::size_t(master.capacity()));
    while (!master.waitSlaveGone(0)) {
        master.read(sink.data(), int(sink.size()), 50);
    }
    return 0;
}

// The queue's receiving role: takes messages until an empty one.
int runQueueReader(const char *name, int size)
{
    bip::message_queue queue(bip::open_only, name);
    std::vector<char>  buffer(static_cast<std::size_t>(size));
    for (;;) {
        std::size_t  received = 0;
        unsigned int priority = 0;
        queue.receive(buffer.data(), buffer.size(), received, priority);
        if (received == 0) {
            return 0;
        }
    }
}

pid_t spawnSelf(const std::string& role, int fd3)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (fd3 >= 0) {
        posix_spawn_file_actions_adddup2(&actions, fd3, 3);
    }
    const std::string setting = "SHMRING_ROLE=" + role;
    const char       *env[]   = {setting.c_str(), nullptr};
    const char       *argv[]  = {"shmring", nullptr};
    pid_t             pid     = 0;
    posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, const_cast<char **>(argv),
                const_cast<char **>(env));
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void BM_ShmSocket(benchmark::State& state)
{
    const int size = int(state.range(0));
    int       out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        state.SkipWithError("pipe");
        return;
    }
    const pid_t master = spawnSelf("master", out[1]);
    close(out[1]);
    std::string line;
    char        c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') {
        line += c;
    }
    close(out[0]);

    vibio::WinWfmo wfmo;
    wfmo.acquire();
    std::thread thread([&] { wfmo.run(); });
    kyrma::ManagedPtr<lavshm::ShmSocket> socket;
    if (line.empty() || lavshm::ShmSocketUtil::createSlaveSocket(
                            &socket, &wfmo, std::stoi(line), k_PAGES, nullptr, int(master)) != 0) {
        state.SkipWithError("no link");
    }
    else {
        std::vector<char>       data(std::size_t(size), 'x');
        std::mutex              mutex;
        std::condition_variable changed;
        for (auto _ : state) {
            int sent = 0;
            while (sent < size) {
                bool done  = false;
                int  count = 0;
                socket->write(data.data() + sent, size - sent, [&](int status, int n) {
                    std::lock_guard<std::mutex> guard(mutex);
                    done  = true;
                    count = status == 0 ? n : -1;
                    changed.notify_all();
                });
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return done; });
                if (count < 0) {
                    state.SkipWithError("write failed");
                    break;
                }
                sent += count;
            }
        }
        state.SetBytesProcessed(std::int64_t(state.iterations()) * size);
    }
    socket.reset();
    wfmo.release();
    thread.join();
    int status = 0;
    waitpid(master, &status, 0);
}

void BM_MessageQueue(benchmark::State& state)
{
    const int         size = int(state.range(0));
    const std::string name = "sorvel_shmring_" + std::to_string(getpid());
    bip::message_queue::remove(name.c_str());
    bip::message_queue queue(bip::create_only, name.c_str(),
                             std::size_t(k_PAGES) * 4096 / std::size_t(size), std::size_t(size));
    const pid_t        reader = spawnSelf("queue:" + name + ":" + std::to_string(size), -1);
    std::vector<char>  data(std::size_t(size), 'x');
    for (auto _ : state) {
        queue.send(data.data(), data.size(), 0);
    }
    queue.send(data.data(), 0, 0);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * size);
    int status = 0;
    waitpid(reader, &status, 0);
    bip::message_queue::remove(name.c_str());
}

BENCHMARK(BM_ShmSocket)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_MessageQueue)->Arg(4096)->Arg(65536)->UseRealTime();

}  // close unnamed namespace

int main(int argc, char **argv)
{
    if (const char *role = std::getenv("SHMRING_ROLE")) {
        const std::string r = role;
        if (r == "master") {
            return runMaster();
        }
        if (r.rfind("queue:", 0) == 0) {
            const std::size_t colon = r.rfind(':');
            const std::string name  = r.substr(6, colon - 6);
            return runQueueReader(name.c_str(), std::atoi(r.c_str() + colon + 1));
        }
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
