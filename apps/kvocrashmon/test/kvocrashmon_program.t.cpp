// kvocrashmon run as a program: started like its parent starts it, with a
// pipe name, a parent to watch and a ready event, it serves a real client
// that crashes, ends with its parent, and leaves its own crash files when
// it is the one that crashes.

#include <kems_processutil.h>

#include <winbase_sharedobject.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string readFile(const std::string &path)
{
    std::ifstream     in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> namesIn(const std::string &directory, const std::regex &pattern)
{
    std::vector<std::string> names;
    if (DIR *d = ::opendir(directory.c_str())) {
        while (const dirent *entry = ::readdir(d)) {
            if (std::regex_match(entry->d_name, pattern)) {
                names.push_back(entry->d_name);
            }
        }
        ::closedir(d);
    }
    return names;
}

std::string todaysLogName()
{
    const std::time_t now = std::time(nullptr);
    std::tm           utc;
    ::gmtime_r(&now, &utc);
    char name[64];
    std::strftime(name, sizeof name, "kvocrashmon.%Y%m%d.log", &utc);
    return name;
}

// The children not reaped yet: a failed check leaves none behind (a left
// child would hold the test's output open).
std::set<pid_t> g_children;

// A child that only waits: the monitor's parent.
// Waits (at most 5 s) until the main thread of `pid` has been seen asleep
// on a futex three times in a row, 5 ms apart: after its ready event the
// monitor opens its parent, which starts a watcher thread, and then waits
// for the parent.  A fault sent while that thread is being created lands
// inside the thread sanitizer's own thread registry, whose lock the
// sanitizer's check of the handler's allocation then waits for forever.
void waitUntilAsleep(pid_t pid)
{
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
    int               seen = 0;
    for (int i = 0; i < 1000 && seen < 3; ++i) {
        const std::string stat  = readFile(task + "/stat");
        const std::size_t close = stat.rfind(')');
        const bool        sleeping = close != std::string::npos && close + 2 < stat.size()
                              && stat[close + 2] == 'S';
        seen = sleeping && readFile(task + "/wchan").find("futex") != std::string::npos ? seen + 1 : 0;
        ::usleep(5000);
    }
}

pid_t startSleeper()
{
    const pid_t pid = ::fork();
    if (0 == pid) {
        for (;;) {
            ::pause();
        }
    }
    g_children.insert(pid);
    return pid;
}

int exitStatusOf(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && EINTR == errno) {
    }
    g_children.erase(pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits (bounded, as a failure) until `fd` is readable.
bool becomesReadable(int fd)
{
    pollfd set = {fd, POLLIN, 0};
    return ::poll(&set, 1, 60000) > 0;
}

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(0, kems::ProcessUtil::pathBesideExecutable(&d_program, KVOCRASHMON_PROGRAM));
        ASSERT_EQ(0, kems::ProcessUtil::pathBesideExecutable(&d_client, KVOCRASHMON_CRASHCLIENT));
        char pattern[] = "/tmp/kvocrashmon_program_XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        d_root    = pattern;
        d_work    = d_root + "/work";
        d_logs    = d_root + "/logs";
        d_socket  = d_root + "/crashmon.sock";
        ASSERT_EQ(0, ::mkdir(d_work.c_str(), 0700));
        ASSERT_EQ(0, ::mkdir(d_logs.c_str(), 0700));
        ASSERT_NE(nullptr, ::getcwd(d_previous, sizeof d_previous));
        ASSERT_EQ(0, ::chdir(d_work.c_str()));  // the monitor's current directory
    }
    void TearDown() override
    {
        while (!g_children.empty()) {
            const pid_t left = *g_children.begin();
            ::kill(left, SIGKILL);
            exitStatusOf(left);
        }
        ASSERT_EQ(0, ::chdir(d_previous));
        std::system(("rm -rf " + d_root).c_str());
    }

    // Starts `path` with `arguments` and `environment`; `inherited`, when
    // not -1, stays open in the child under its number.
    pid_t spawn(const std::string              &path,
                const std::vector<std::string> &arguments,
                const std::vector<std::string> &environment,
                int                             inherited = -1)
    {
        std::vector<char *> argv{const_cast<char *>(path.c_str())};
        for (const std::string &argument : arguments) {
            argv.push_back(const_cast<char *>(argument.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (const std::string &variable : environment) {
            envp.push_back(const_cast<char *>(variable.c_str()));
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (inherited >= 0) {
            posix_spawn_file_actions_adddup2(&actions, inherited, inherited);  // clears close-on-exec
        }
        pid_t pid = -1;
        EXPECT_EQ(0, ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()));
        posix_spawn_file_actions_destroy(&actions);
        if (pid > 0) {
            g_children.insert(pid);
        }
        return pid;
    }

    std::vector<std::string> environment() const { return {"HALVORN_LOG_DIR=" + d_logs, "TMPDIR=" + d_root}; }

    // A monitor serving `d_socket` for `parent`, ready: its pid.
    pid_t startMonitor(pid_t parent)
    {
        const int ready = winbase::SharedObjectUtil::createEvent(false);
        EXPECT_LE(0, ready);
        const pid_t monitor = spawn(d_program,
                                    {"--pipe-name=" + d_socket, "--ppid=" + std::to_string(parent),
                                     "--ready=" + std::to_string(ready)},
                                    environment(), ready);
        EXPECT_TRUE(becomesReadable(ready)) << "the monitor sets its ready event";
        ::close(ready);
        return monitor;
    }

    std::string logText() const { return readFile(d_logs + "/" + todaysLogName()); }

    std::string d_program, d_client, d_root, d_work, d_logs, d_socket;
    char        d_previous[4096];
};

TEST_F(ProgramTest, ServesACrashingClientAndEndsWithItsParent)
{
    const pid_t parent  = startSleeper();
    const pid_t monitor = startMonitor(parent);

    const pid_t client = spawn(d_client, {"--pipe-name=" + d_socket}, environment());
    EXPECT_EQ(42, exitStatusOf(client)) << "the client is released after its dump";

    const std::regex               pair("crash-crashclient-([0-9a-f-]{36})\\.(log|dmp)");
    const std::vector<std::string> files = namesIn(d_work, pair);
    ASSERT_EQ(2u, files.size());
    std::smatch match;
    ASSERT_TRUE(std::regex_match(files[0], match, pair));
    const std::string guid = match[1];
    const std::string base = "crash-crashclient-" + guid;

    const std::string log = readFile(base + ".log");
    EXPECT_NE(std::string::npos, log.find("Exception number: C0000005 (access_violation).")) << log;
    EXPECT_NE(std::string::npos, log.find("crashmon_guid: " + guid + "\n"));
    EXPECT_NE(std::string::npos, log.find("crashmon_dump_file: " + base + ".dmp\n"));
    EXPECT_NE(std::string::npos, log.find("process_name: crashclient\n"));
    const std::size_t extra1  = log.find("<<extra data one from crashclient>>");
    const std::size_t details = log.find("Virtual Used:");
    const std::size_t extra2  = log.find("<<extra data two from crashclient>>");
    ASSERT_NE(std::string::npos, extra1);
    ASSERT_NE(std::string::npos, extra2);
    EXPECT_LT(log.find("crashmon_guid: "), extra1);
    EXPECT_LT(extra1, details) << "the first extra data before the details";
    EXPECT_LT(details, extra2) << "the second after them";
    EXPECT_NE(std::string::npos, log.find("eip=")) << "the client's registers, 32-bit form";

    const std::string dump = readFile(base + ".dmp");
    EXPECT_EQ("MDMP", dump.substr(0, 4));
    EXPECT_NE(std::string::npos, dump.find("CRASHCLIENT-HEAP-MARKER-" + std::to_string(client)))
        << "a full-memory dump holds the client's heap";

    ::kill(parent, SIGKILL);
    exitStatusOf(parent);
    EXPECT_EQ(0, exitStatusOf(monitor)) << "the monitor ends with its parent";

    const std::string lines = logText();
    const std::regex  line("\\d\\d[A-Z]{3}\\d{4}_\\d\\d:\\d\\d:\\d\\d\\.\\d{6} " + std::to_string(monitor) +
                          ":\\d+ I:CRASHMON \\[crashmon_program\\.cpp:\\d+\\] Starting kvocrashmon\n");
    EXPECT_TRUE(std::regex_search(lines, line)) << lines;
    for (const std::string &text :
         {"Starting CrashGenerationServer using pipe: " + d_socket,
          "Inside generate dump callback for pid(" + std::to_string(client) + "), guid=" + guid,
          std::string("Got flags(7) threadId("), "Generating log: " + base + ".log",
          "Generating dump: " + base + ".dmp", "Finished dump callback for pid(" + std::to_string(client) + ")",
          std::string("Parent handle was signaled"), std::string("Shutting down logger")}) {
        EXPECT_NE(std::string::npos, lines.find(text)) << text << "\n" << lines;
    }
    EXPECT_LT(lines.find("Generating log: "), lines.find("Generating dump: ")) << "the log before the dump";
}

TEST_F(ProgramTest, OwnCrashLeavesItsOwnFilesAndStatusOne)
{
    const pid_t parent  = startSleeper();
    const pid_t monitor = startMonitor(parent);
    // At its main thread, as a fault arrives: a signal to the whole process
    // may land on a thread the thread sanitizer's runtime is still setting
    // up, which that runtime does not survive; and once that thread waits
    // for its parent (see `waitUntilAsleep`).
    waitUntilAsleep(monitor);
    ::syscall(SYS_tgkill, monitor, monitor, SIGSEGV);
    EXPECT_EQ(1, exitStatusOf(monitor)) << logText();
    ::kill(parent, SIGKILL);
    exitStatusOf(parent);

    const std::regex               own("crash-kvocrashmon-([0-9a-f-]{36})\\.(log|dmp)");
    const std::vector<std::string> files = namesIn(d_work, own);
    ASSERT_EQ(2u, files.size());
    std::smatch match;
    ASSERT_TRUE(std::regex_match(files[0], match, own));
    const std::string base = "crash-kvocrashmon-" + std::string(match[1]);
    const std::string log  = readFile(base + ".log");
    EXPECT_NE(std::string::npos, log.find("Exception number: C0000005 (access_violation).")) << log;
    EXPECT_NE(std::string::npos, log.find("crashmon_guid: " + std::string(match[1]) + "\n"));
    EXPECT_NE(std::string::npos, log.find("crashmon_dump_file: " + base + ".dmp\n"));
    EXPECT_EQ("MDMP", readFile(base + ".dmp").substr(0, 4));
    EXPECT_NE(std::string::npos, logText().find("F:CRASHMON [crashmon_crashhandlers.cpp:"));
    EXPECT_NE(std::string::npos, logText().find("KVOCRASHMON PROCESS CRASHED!"));
}

TEST_F(ProgramTest, EarlyEnds)
{
    // No pipe name: 1, with the start and the FATAL line logged.
    EXPECT_EQ(1, exitStatusOf(spawn(d_program, {"--pipe-name", "--PIPE-NAME=x"}, environment())));
    const std::string lines = logText();
    const std::size_t start = lines.find("I:CRASHMON [crashmon_program.cpp:");
    const std::size_t fatal = lines.find("F:CRASHMON [crashmon_program.cpp:");
    ASSERT_NE(std::string::npos, start) << lines;
    EXPECT_LT(start, fatal);
    EXPECT_NE(std::string::npos, lines.find("Cannot start kvocrashmon, the pipe name is not set!\n"));

    // The environment's name stands in for an empty option; no parent:
    // the monitor starts, logs why it cannot watch and ends with 0.
    std::vector<std::string> withName = environment();
    withName.push_back("KVOCRASHMON_PIPE_NAME_32=" + d_socket);
    EXPECT_EQ(0, exitStatusOf(spawn(d_program, {"--pipe-name=", "--ppid=abc"}, withName)));
    EXPECT_NE(std::string::npos, logText().find("Starting CrashGenerationServer using pipe: " + d_socket + "\n"));
    EXPECT_NE(std::string::npos, logText().find("Failed to open handle to parent process"));

    // An environment name of 1024 bytes counts as none.
    std::vector<std::string> longName = environment();
    longName.push_back("KVOCRASHMON_PIPE_NAME_32=" + std::string(1024, 'p'));
    EXPECT_EQ(1, exitStatusOf(spawn(d_program, {}, longName)));

    // A ready descriptor that is no event is left alone.
    const std::string other = d_root + "/not-an-event";
    const int         fd    = ::open(other.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_LE(0, fd);
    EXPECT_EQ(0, exitStatusOf(spawn(d_program, {"--pipe-name=" + d_socket, "--ready=" + std::to_string(fd)},
                                    environment(), fd)));
    ::close(fd);
    EXPECT_EQ("", readFile(other));
    EXPECT_NE(std::string::npos, logText().find("Failed to set ready event: 6\n"));

    // No log directory and no usable temporary directory: -5, no log.
    ::unlink((d_logs + "/" + todaysLogName()).c_str());
    EXPECT_EQ(251, exitStatusOf(spawn(d_program, {"--pipe-name=" + d_socket},
                                      {"HALVORN_LOG_DIR=", "TMPDIR=/" + std::string(300, 't')})));
    EXPECT_TRUE(namesIn(d_logs, std::regex("kvocrashmon\\..*")).empty());
}

TEST_F(ProgramTest, ParentGoneAlreadyEndsAtOnce)
{
    const pid_t parent = startSleeper();
    ::kill(parent, SIGKILL);
    // Not reaped: it ended yet can be opened.
    siginfo_t info;
    ::waitid(P_PID, static_cast<id_t>(parent), &info, WEXITED | WNOWAIT);
    EXPECT_EQ(0, exitStatusOf(spawn(d_program, {"--pipe-name=" + d_socket, "--ppid=" + std::to_string(parent)},
                                    environment())));
    exitStatusOf(parent);
    EXPECT_NE(std::string::npos, logText().find("Parent handle was signaled"));
}

}  // namespace
