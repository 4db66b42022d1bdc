#include <ostrel_settings.h>

#include <ostrel_client.h>
#include <ostrel_document.h>
#include <ostrel_startupservice.h>
#include <ostrel_wirecodec.h>

#include <kems_processutil.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using ostrel::Settings;

TEST(OstrelSettings, ReadsEveryKey)
{
    const std::string text = "# the stand-in for a desk run\n"
                             "\n"
                             "port = 55777\n"
                             "  secure=0  \r\n"
                             "caFile = /tmp/ca.pem\n"
                             "startupParam = --mode desk = on\n"
                             "bundleSource = 1\n"
                             "processId = -3\n"
                             "statuses = {\"term.login\": 0}\n"
                             "envInfo = {\"Lang\": 2}\n"
                             "clockTime = 1700000000000\n"
                             "itemFolder = /tmp/items\n"
                             "bundle = app 1.4.1 0123abcd /tmp/app.js\n"
                             "bundle = lib 2.0.0 ff00 /tmp/lib.js\n"
                             "fileFolder = /tmp/files\n"
                             "bundleFolder = /tmp/app folder\n"
                             "flag.WCFGMV.larsm.oldsubengine = 1\n"
                             "flag.empty =\n"
                             "env.HALVORN_LOG_DIR = /tmp/logs\n"
                             "shmPages = 16\n";
    Settings    s;
    std::string error;
    ASSERT_EQ(0, Settings::parse(&s, text, &error)) << error;
    EXPECT_EQ(55777, s.port);
    EXPECT_FALSE(s.secure);
    EXPECT_EQ("/tmp/ca.pem", s.caFile);
    EXPECT_EQ("--mode desk = on", s.startupParam) << "only the first '=' splits";
    EXPECT_EQ(1, s.bundleSource);
    EXPECT_EQ(-3, s.processId);
    EXPECT_EQ("{\"term.login\": 0}", s.statuses);
    EXPECT_EQ("{\"Lang\": 2}", s.envInfo);
    EXPECT_EQ(1700000000000, s.clockTime);
    EXPECT_EQ("/tmp/items", s.itemFolder);
    EXPECT_EQ("/tmp/app folder", s.bundleFolder);
    ASSERT_EQ(2u, s.bundles.size());
    EXPECT_EQ("lib", s.bundles[1].name);
    EXPECT_EQ("2.0.0", s.bundles[1].version);
    EXPECT_EQ("ff00", s.bundles[1].sha);
    EXPECT_EQ("/tmp/lib.js", s.bundles[1].file);
    EXPECT_EQ("/tmp/files", s.fileFolder);
    EXPECT_EQ((std::map<std::string, std::string>{{"WCFGMV.larsm.oldsubengine", "1"},
                                                  {"empty", ""}}),
              s.flags);
    EXPECT_EQ((std::map<std::string, std::string>{{"HALVORN_LOG_DIR", "/tmp/logs"}}),
              s.environment);
    EXPECT_EQ(16, s.shmPages);
}

TEST(OstrelSettings, DefaultsOfAnEmptyFile)
{
    Settings    s;
    std::string error;
    ASSERT_EQ(0, Settings::parse(&s, "", &error));
    EXPECT_EQ(0, s.port);
    EXPECT_TRUE(s.secure);
    EXPECT_EQ(4242, s.processId);
    EXPECT_EQ(-1, s.clockTime);
    EXPECT_EQ(ostrel::StartupService::k_DEFAULT_STATUSES, s.statuses);
    EXPECT_EQ("{}", s.envInfo);
    EXPECT_TRUE(s.bundles.empty());
    EXPECT_EQ(0, s.shmPages) << "the TCP link";
}

TEST(OstrelSettings, RefusesBrokenFilesWithTheLine)
{
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"port 5", "line 1: expected key = value"},
        {"\n = 5", "line 2: expected key = value"},
        {"port = 65536", "line 1: port must be 0 to 65535"},
        {"port = -1", "line 1: port must be 0 to 65535"},
        {"port = 12x", "line 1: port must be 0 to 65535"},
        {"secure = 2", "line 1: secure must be 0 or 1"},
        {"bundleSource = yes", "line 1: bundleSource must be 0 or 1"},
        {"processId = 99999999999", "line 1: processId must be a number"},
        {"clockTime = -5", "line 1: clockTime must be epoch milliseconds"},
        {"shmPages = -1", "line 1: shmPages must be 0 to 4096"},
        {"shmPages = 4097", "line 1: shmPages must be 0 to 4096"},
        {"itemFolder = /x\nbundle = app 1.0 sha", "line 2: bundle needs: name version sha file"},
        {"bundle = a b c d", "bundles need an itemFolder"},
        {"bundleFolder = /apps/hello", "a bundleFolder needs an itemFolder"},
        {"env.PATH = /tmp", "line 1: only HALVORN_ variables can be set"},
        {"env.HALVORN_ = x", "line 1: only HALVORN_ variables can be set"},
        {"colour = blue", "line 1: unknown key 'colour'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Settings    s;
        std::string error;
        EXPECT_EQ(-1, Settings::parse(&s, c.text, &error));
        EXPECT_EQ(c.error, error);
    }
}

// The stand-in program, started in a folder of its own ("@DIR@" in the
// settings and the command stands for it), with its standard output read
// line by line, bounded.
class Program {
  public:
    Program(std::string settingsText, std::vector<std::string> command = {})
    {
        char pattern[] = "/tmp/ostrel-program-XXXXXX";
        folder         = ::mkdtemp(pattern) ? pattern : "";
        std::ofstream(folder + "/settings.txt") << withFolder(settingsText);
        std::string standin;
        EXPECT_EQ(0, kems::ProcessUtil::pathBesideExecutable(
                         &standin, OSTREL_STANDIN_PROGRAM));
        std::vector<std::string> arguments = {standin, folder + "/settings.txt"};
        for (const std::string &c : command) {
            arguments.push_back(withFolder(c));
        }
        std::vector<char *> argv;
        for (std::string &a : arguments) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        int out[2];
        EXPECT_EQ(0, ::pipe(out));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        EXPECT_EQ(0, ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ));
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        output = out[0];
    }
    ~Program()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(output);
        std::filesystem::remove_all(folder);
    }
    // The next line of standard output, "" at its end.  It waits for the
    // line or the end however long the program takes (making its authority
    // on a busy machine may take long); a hung program is the test
    // runner's to end.
    std::string line()
    {
        std::string text;
        char        c = 0;
        while (true) {
            const ssize_t n = ::read(output, &c, 1);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n != 1 || c == '\n') {
                return text;
            }
            text.push_back(c);
        }
    }
    // The exit code, once it has ended; -1 when it cannot be waited for.
    int wait()
    {
        int status = 0;
        pid_t ended;
        while ((ended = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (ended != pid) {
            return -1;
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string file(const std::string &name) const
    {
        std::ifstream in(folder + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string folder;
    pid_t       pid    = -1;
    int         output = -1;

  private:
    std::string withFolder(std::string text) const
    {
        for (std::size_t at; (at = text.find("@DIR@")) != std::string::npos;) {
            text.replace(at, 5, folder);
        }
        return text;
    }
};

int portOf(const std::string &line)
{
    return line.rfind("port ", 0) == 0 ? std::atoi(line.c_str() + 5) : 0;
}

TEST(OstrelStandinProgram, ServesOverTlsWithItsOwnAuthorityUntilTerminated)
{
    Program   program("caFile = @DIR@/ca.pem\nstartupParam = -x y\n");
    const int port = portOf(program.line());
    ASSERT_LT(0, port);
    const std::string ca = program.file("ca.pem");
    ASSERT_NE(std::string::npos, ca.find("BEGIN CERTIFICATE"));

    ostrel::Client client(port, true, ca);
    ASSERT_TRUE(client.connected()) << "the server's chain checks against the written CA";
    ostrel::Message ask;
    ask.requestId = 5;
    ask.url       = "local://hv2startup";
    ask.payloads.push_back(
        ostrel::Element::typed("application/json", "{\"command\":\"getStartupParam\"}"));
    ASSERT_EQ(0, client.send(ask));
    ostrel::Message reply;
    ASSERT_EQ(0, client.read(&reply));
    EXPECT_EQ(5u, reply.requestId);
    std::string value;
    ASSERT_TRUE(ostrel::Document::field(&value, reply.firstPayload(), "startupParam"))
        << reply.firstPayload();
    EXPECT_EQ("-x y", value);

    ::kill(program.pid, SIGTERM);
    EXPECT_EQ(0, program.wait());
}

TEST(OstrelStandinProgram, StartsTheCommandWithThePortAndVariables)
{
    Program program("secure = 0\nenv.HALVORN_LOG_DIR = /srv/logs\n",
                    {"/bin/sh", "-c",
                     "printf '%s\\n' \"$@\" \"$HALVORN_LOG_DIR\" \"$HALVORN_OSTREL_PID\" > \"$0\"; "
                     "exit 3",
                     "@DIR@/out.txt"});
    const int port = portOf(program.line());
    ASSERT_LT(0, port);
    const int pid = program.pid;
    EXPECT_EQ(3, program.wait()) << "the command's exit code";
    EXPECT_EQ("-p\n" + std::to_string(port) + "\n/srv/logs\n" + std::to_string(pid) + "\n",
              program.file("out.txt"));
}

// With a shared-memory link the command gets the mapping handle and the
// pages per ring instead of the port; the handle is a memory file the host
// keeps open, of 2 x pages + 1 pages.
TEST(OstrelStandinProgram, StartsTheCommandWithTheSharedMemoryLink)
{
    Program program("secure = 0\nshmPages = 3\n",
                    {"/bin/sh", "-c",
                     "printf '%s\\n' \"$@\" \"$HALVORN_OSTREL_PID\" > \"$0\"; "
                     "stat -L -c %s \"/proc/$HALVORN_OSTREL_PID/fd/$2\" >> \"$0\"; exit 5",
                     "@DIR@/out.txt"});
    ASSERT_LT(0, portOf(program.line()));
    const int pid = program.pid;
    EXPECT_EQ(5, program.wait());
    std::istringstream out(program.file("out.txt"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(6u, lines.size()) << program.file("out.txt");
    EXPECT_EQ("-s", lines[0]);
    EXPECT_LT(2, std::atoi(lines[1].c_str())) << "a descriptor past the standard ones";
    EXPECT_EQ("-y", lines[2]);
    EXPECT_EQ("3", lines[3]);
    EXPECT_EQ(std::to_string(pid), lines[4]);
    EXPECT_EQ(std::to_string(7 * ::sysconf(_SC_PAGESIZE)), lines[5]);
}

TEST(OstrelStandinProgram, RefusesBadSettingsAndCommandsThatDoNotStart)
{
    Program bad("port = x\n");
    EXPECT_EQ("", bad.line()) << "no port printed";
    EXPECT_EQ(2, bad.wait());

    Program missing("secure = 0\n", {"/nonexistent/command"});
    EXPECT_LT(0, portOf(missing.line()));
    EXPECT_EQ(127, missing.wait());
}

}  // namespace
