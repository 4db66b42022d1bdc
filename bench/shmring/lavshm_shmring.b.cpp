// Throughput of the shared-memory link's socket (lavshm::ShmSocket) from
// this process to a host in another process, 16 pages per ring, in writes
// of 4 KiB and 64 KiB; beside it Boost.Interprocess's message_queue moving
// the same bytes in messages of the same size between two processes.  The
// other process is this program started again with a role in its
// environment.  Each timed iteration moves 64 messages.  The socket is
// driven three ways: the calling thread writes and waits for room itself
// (`writeFromCaller`: caller waits), each completion issues the next write
// on the dispatcher's thread (chained, as the link's handler does), or the
// calling thread posts each write and waits for its completion (posted).
// Printed at the end: ShmSocket bytes/s over message_queue bytes/s for
// each, for writes of 64 B to 1 MiB, with the verdict beside the goal
// (within 2x, set at 4 KiB for caller waits and chained); and the floor that
// the two hand-offs of a posted write set (a bare round trip through the
// dispatcher's thread).

#include <lavshm_shmslavesocketutil.h>
#include <lavshm_shmsocket.h>

#include <ostrel_shmmaster.h>
#include <vibio_winwfmo.h>

#include <boost/interprocess/ipc/message_queue.hpp>

#include <benchsupport_ratioreporter.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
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

namespace bench_lavshm_shmring {
namespace {

namespace bip = boost::interprocess;

constexpr int k_PAGES = 16;

// The name this program was started under, which a second process of it is
// given too: a program holding several benchmarks picks this one by it.
const char *s_programName = "shmring";

// Messages per timed iteration, the same for every benchmark.
constexpr int k_BATCH = 64;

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
    // Whether the slave went is looked at only when no data comes: a look
    // per read would add a system call to every message.
    for (;;) {
        const int n = master.read(sink.data(), int(sink.size()), 50);
        if (n < 0 || (n == 0 && master.waitSlaveGone(0))) {
            return 0;
        }
    }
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
    const char       *argv[]  = {s_programName, nullptr};
    pid_t             pid     = 0;
    posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, const_cast<char **>(argv),
                const_cast<char **>(env));
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// How the messages of a batch are written.
enum class Drive {
    e_CALLER,   // on the calling thread, which waits for room itself
    e_CHAINED,  // each completion issues the next write on the wait thread
    e_POSTED    // posted, the calling thread waiting for each completion
};

// A batch of messages through the socket, driven as `Drive` says.
class Sender {
  public:
    Sender(lavshm::ShmSocket *socket, int size)
    : d_socket(socket)
    , d_data(std::size_t(size), 'x')
    {
    }

    // Sends `count` messages; false when a write failed.
    bool send(int count, Drive drive)
    {
        if (drive == Drive::e_CALLER) {
            return sendFromCaller(count);
        }
        const bool                   chained = drive == Drive::e_CHAINED;
        std::unique_lock<std::mutex> lock(d_mutex);
        d_messagesLeft = count;
        d_sent         = 0;
        d_chained      = chained;
        d_done         = false;
        d_failed       = false;
        while (true) {
            const std::uint64_t seen = d_completions;
            writeRest();
            d_changed.wait(lock, [&] { return d_done || (!d_chained && d_completions != seen); });
            if (d_done) {
                return !d_failed;
            }
        }
    }

  private:
    bool sendFromCaller(int count)
    {
        const int size = int(d_data.size());
        for (int i = 0; i < count; ++i) {
            for (int sent = 0; sent < size;) {
                const int n = d_socket->writeFromCaller(d_data.data() + sent, size - sent);
                if (n <= 0) {
                    return false;
                }
                sent += n;
            }
        }
        return true;
    }

    // Under the lock: writes what is left of the current message.
    void writeRest()
    {
        const int size = int(d_data.size());
        d_socket->write(d_data.data() + d_sent, size - d_sent,
                        [this](int status, int n) { written(status, n); });
    }

    void written(int status, int n)
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        ++d_completions;
        d_failed = status != 0 || n <= 0;
        d_sent += d_failed ? 0 : n;
        if (d_sent == int(d_data.size())) {
            d_sent = 0;
            --d_messagesLeft;
        }
        d_done = d_failed || d_messagesLeft == 0;
        if (d_chained && !d_done) {
            writeRest();  // runs once this completion has returned
            return;
        }
        d_changed.notify_all();
    }

    lavshm::ShmSocket      *d_socket;
    std::vector<char>       d_data;
    std::mutex              d_mutex;
    std::condition_variable d_changed;
    std::uint64_t           d_completions  = 0;
    int                     d_messagesLeft = 0;
    int                     d_sent         = 0;
    bool                    d_chained      = false;
    bool                    d_done         = false;
    bool                    d_failed       = false;
};

void runShmSocket(benchmark::State& state, Drive drive)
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
        Sender sender(socket.get(), size);
        for (auto _ : state) {
            if (!sender.send(k_BATCH, drive)) {
                state.SkipWithError("write failed");
                break;
            }
        }
        state.SetBytesProcessed(std::int64_t(state.iterations()) * k_BATCH * size);
    }
    socket.reset();
    wfmo.release();
    thread.join();
    int status = 0;
    waitpid(master, &status, 0);
}

// The hand-off alone that a posted write whose caller waits makes twice: a
// functor posted to the dispatcher's thread, the caller woken from there.
// No ring, no other process: the floor of the posted rows.
void dispatcherRoundTrip(benchmark::State& state)
{
    vibio::WinWfmo wfmo;
    wfmo.acquire();
    std::thread             thread([&] { wfmo.run(); });
    std::mutex              mutex;
    std::condition_variable changed;
    std::uint64_t           done = 0;
    for (auto _ : state) {
        for (int i = 0; i < k_BATCH; ++i) {
            std::unique_lock<std::mutex> lock(mutex);
            const std::uint64_t          seen = done;
            wfmo.execute([&] {
                std::lock_guard<std::mutex> guard(mutex);
                ++done;
                changed.notify_all();
            });
            changed.wait(lock, [&] { return done != seen; });
        }
    }
    wfmo.release();
    thread.join();
}

void shmSocket(benchmark::State& state)
{
    runShmSocket(state, Drive::e_CALLER);
}

void shmSocketChained(benchmark::State& state)
{
    runShmSocket(state, Drive::e_CHAINED);
}

void shmSocketPosted(benchmark::State& state)
{
    runShmSocket(state, Drive::e_POSTED);
}

void messageQueue(benchmark::State& state)
{
    const int         size = int(state.range(0));
    const std::string name = "sorvel_shmring_" + std::to_string(getpid());
    bip::message_queue::remove(name.c_str());
    // As many messages as the socket's ring holds bytes, at least one.
    const std::size_t  depth = std::max<std::size_t>(1, std::size_t(k_PAGES) * 4096 / std::size_t(size));
    bip::message_queue queue(bip::create_only, name.c_str(), depth, std::size_t(size));
    const pid_t        reader = spawnSelf("queue:" + name + ":" + std::to_string(size), -1);
    std::vector<char>  data(std::size_t(size), 'x');
    for (auto _ : state) {
        for (int i = 0; i < k_BATCH; ++i) {
            queue.send(data.data(), data.size(), 0);
        }
    }
    queue.send(data.data(), 0, 0);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * k_BATCH * size);
    int status = 0;
    waitpid(reader, &status, 0);
    bip::message_queue::remove(name.c_str());
}

struct Size {
    const char *label;
    int         bytes;
};

// 4 KiB and 64 KiB first (the goal is set at 4 KiB), then how the
// throughput grows with the size of a write.
const Size k_SIZES[] = {{"4KiB", 4096}, {"64KiB", 65536}, {"64B", 64}, {"1KiB", 1024},
                        {"1MiB", 1 << 20}};

void registerAll()
{
    benchmark::RegisterBenchmark("dispatcherRoundTrip", dispatcherRoundTrip)
        ->UseRealTime()->Unit(benchmark::kMicrosecond);
    for (const Size& size : k_SIZES) {
        const std::string label = size.label;
        benchmark::RegisterBenchmark(("shmSocket/" + label).c_str(), shmSocket)
            ->Arg(size.bytes)->UseRealTime()->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("shmSocketChained/" + label).c_str(), shmSocketChained)
            ->Arg(size.bytes)->UseRealTime()->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("shmSocketPosted/" + label).c_str(), shmSocketPosted)
            ->Arg(size.bytes)->UseRealTime()->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("messageQueue/" + label).c_str(), messageQueue)
            ->Arg(size.bytes)->UseRealTime()->Unit(benchmark::kMicrosecond);
    }
}

// The goal: ShmSocket within 2x of message_queue (bytes per second), set
// for the rows written on the caller's thread and chained at 4 KiB.
constexpr double k_GOAL = 0.5;

bool hasGoal(const std::string& label, const char *ours)
{
    return label == "4KiB" && std::string(ours) != "shmSocketPosted/";
}

// Throughput ratios ShmSocket / message_queue, with the verdict beside each
// row that has a goal.
void printRatios(const benchsupport::RatioReporter& reporter)
{
    std::printf("\nShmSocket / message_queue, bytes per second (goal >= %.2f at 4KiB: within 2x)\n",
                k_GOAL);
    std::printf("%-8s %20s %20s %20s\n", "write", "caller waits", "chained", "posted");
    for (const Size& size : k_SIZES) {
        const std::string label = size.label;
        std::printf("%-8s", size.label);
        for (const char *ours : {"shmSocket/", "shmSocketChained/", "shmSocketPosted/"}) {
            if (auto pair = reporter.pair(ours + label, "messageQueue/" + label)) {
                // Equal work per iteration: the time ratio inverted.
                const double ratio = 1 / pair->ratio();
                if (hasGoal(label, ours)) {
                    std::printf(" %13.2f %-6s", ratio, ratio >= k_GOAL ? "met" : "missed");
                }
                else {
                    std::printf(" %20.2f", ratio);
                }
            }
            else {
                std::printf(" %20s", "-");
            }
        }
        std::printf("\n");
    }
    // A posted write whose caller waits goes to the dispatcher's thread and
    // the caller is woken from there: it cannot beat these two hops.
    std::printf("\nfloor of posted (message_queue time / dispatcher round trips)\n");
    for (const Size& size : k_SIZES) {
        const std::string label = size.label;
        if (auto pair = reporter.pair("messageQueue/" + label, "dispatcherRoundTrip")) {
            std::printf("%-8s %16.2f\n", size.label, pair->ratio());
        }
    }
}

}  // close unnamed namespace
}  // namespace bench_lavshm_shmring

int main(int argc, char **argv)
{
    using namespace bench_lavshm_shmring;
    if (argc > 0) {
        s_programName = argv[0];
    }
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
    registerAll();
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
