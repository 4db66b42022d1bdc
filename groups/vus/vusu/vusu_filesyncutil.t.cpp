#include <vusu_filesyncutil.h>

#include <vibm_commandlineutil.h>

#include <winreg_userkeys.h>

#include <kems_processutil.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace vusu_filesyncutil_test {
namespace {

namespace fs = std::filesystem;

typedef std::vector<std::string> Words;

Words split(const std::string &line)
{
    Words words;
    for (const auto &word : vibm::CommandLineUtil::split(line)) {
        words.emplace_back(word);
    }
    return words;
}

std::string hostKeyCommand()
{
    return std::string(" -hostkey=\"") + vusu::FileSyncUtil::settings().hostKey + "\"";
}

std::string server()
{
    return vusu::FileSyncUtil::settings().server;
}

void setUserName(const char *name)
{
    const char *key = vusu::FileSyncUtil::settings().registryKey;
    if (name) {
        RegSetKeyValueA(HKEY_CURRENT_USER, key, "UserName0", REG_SZ, name,
                        DWORD(std::string(name).size() + 1));
    }
    else {
        RegDeleteKeyValueA(HKEY_CURRENT_USER, key, "UserName0");
    }
}

TEST(FileSyncUtilCommandLineTest, TheScriptIsExactlyTheClientsCommandLanguage)
{
    const std::string line = vusu::FileSyncUtil::commandLine(
                  "/opt/client", "dev", "/home/me/.ssh/id_rsa.ppk", "/src/app", "/home/dev/app",
                  "*.js", "", false, true);
    EXPECT_EQ("\"/opt/client\" /command "
              "\"open dev@" + server() + " -privatekey=\"\"/home/me/.ssh/id_rsa.ppk\"\" "
              "-hostkey=\"\"" + vusu::FileSyncUtil::settings().hostKey + "\"\"\" "
              "\"option include \"\"*.js\"\"\" "
              "\"option batch continue\" "
              "\"mkdir \"\"/home/dev/app\"\"\" "
              "\"synchronize remote \"\"/src/app\"\" \"\"/home/dev/app\"\" -delete\" ",
              line);
}

TEST(FileSyncUtilCommandLineTest, OptionsAppearOnlyWhenAskedFor)
{
    const std::string open = "open dev@" + server() + " -privatekey=\"/k\"" + hostKeyCommand();
    struct Case {
        const char *include;
        const char *exclude;
        bool        keep;
        bool        create;
        Words       commands;  // after the program and "/command"
    } const cases[] = {
        // "syncFile": no masks, no "mkdir", no keeping up to date.
        {"", "", false, false, {open, "synchronize remote \"/l\" \"/r\" -delete"}},
        // "syncDirectory" with include masks only.
        {"*.js", "", false, true,
         {open, "option include \"*.js\"", "option batch continue", "mkdir \"/r\"",
          "synchronize remote \"/l\" \"/r\" -delete"}},
        // "watchDirectory" with both masks.
        {"*.js", "*.tmp", true, true,
         {open, "option include \"*.js\"", "option exclude \"*.tmp\"", "option batch continue",
          "mkdir \"/r\"", "synchronize remote \"/l\" \"/r\" -delete",
          "keepuptodate \"/l\" \"/r\" -delete"}},
        {"", "*.tmp", true, false,
         {open, "option exclude \"*.tmp\"", "synchronize remote \"/l\" \"/r\" -delete",
          "keepuptodate \"/l\" \"/r\" -delete"}},
    };
    for (const Case &c : cases) {
        Words expected = {"/c", "/command"};
        expected.insert(expected.end(), c.commands.begin(), c.commands.end());
        EXPECT_EQ(expected,
                  split(vusu::FileSyncUtil::commandLine("/c", "dev", "/k", "/l", "/r", c.include,
                                                        c.exclude, c.keep, c.create)))
            << c.include << "|" << c.exclude << "|" << c.keep << c.create;
    }
}

TEST(FileSyncUtilCommandLineTest, ScriptTextCannotAddCommands)
{
    // Blanks and trailing backslashes stay inside their command.
    Words words = split(vusu::FileSyncUtil::commandLine("/c", "dev", "/k", "/my dir\\", "/r r",
                                                        "", "", false, false));
    ASSERT_EQ(4u, words.size());
    EXPECT_EQ("synchronize remote \"/my dir\\\" \"/r r\" -delete", words[3]);

    // A quote or a control character anywhere is refused.
    struct Case {
        const char *local;
        const char *remote;
        const char *include;
        const char *exclude;
    } const refused[] = {
        {"/l\" -delete\" \"rm /", "/r", "", ""},
        {"/l", "/r\"", "", ""},
        {"/l", "/r", "*.js\"\" \"call evil", ""},
        {"/l", "/r", "", "*\n"},
        {"/l\t", "/r", "", ""},
    };
    for (const Case &c : refused) {
        EXPECT_EQ("", vusu::FileSyncUtil::commandLine("/c", "dev", "/k", c.local, c.remote,
                                                      c.include, c.exclude, true, true))
            << c.local << "|" << c.remote << "|" << c.include << "|" << c.exclude;
    }
    EXPECT_EQ("", vusu::FileSyncUtil::commandLine("/c", "de\"v", "/k", "/l", "/r", "", "",
                                                  false, false));
    EXPECT_EQ(std::string("", 0), vusu::FileSyncUtil::commandLine(
                                      "/c", "dev", "/k", std::string_view("/l\0x", 4), "/r",
                                      "", "", false, false));
}

// Runs the utility against the stand-in client in a home and working
// directory of its own.
class FileSyncUtilTest : public ::testing::Test {
  protected:
    FileSyncUtilTest()
    {
        char pattern[] = "/tmp/vusu_filesync_XXXXXX";
        d_root         = mkdtemp(pattern);
        d_home         = d_root / "home";
        d_work         = d_root / "work";
        fs::create_directories(d_home);
        fs::create_directories(d_work);
        d_record = (d_root / "argv").string();
        if (const char *home = std::getenv("HOME")) {
            d_savedHome = home;
        }
        d_savedDirectory = fs::current_path();
        setenv("HOME", d_home.c_str(), 1);
        setenv("SFTPCLIENT_STANDIN_RECORD", d_record.c_str(), 1);
        unsetenv("SFTPCLIENT_STANDIN_EXIT");
        fs::current_path(d_work);
        setUserName("dev");
    }

    ~FileSyncUtilTest() override
    {
        setUserName(nullptr);
        fs::current_path(d_savedDirectory);
        setenv("HOME", d_savedHome.c_str(), 1);
        unsetenv("SFTPCLIENT_STANDIN_RECORD");
        unsetenv("SFTPCLIENT_STANDIN_EXIT");
        fs::remove_all(d_root);
    }

    fs::path installClientIn(const fs::path &folder)
    {
        fs::create_directories(folder);
        const fs::path client = folder / vusu::FileSyncUtil::settings().clientFile;
        std::string standin;
        EXPECT_EQ(0, kems::ProcessUtil::pathBesideExecutable(
                         &standin, VUSU_SFTPCLIENT_STANDIN));
        fs::copy_file(standin, client);
        return client;
    }

    // The arguments the client recorded (waits a bounded time for them).
    Words recordedArguments()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(d_record) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::ifstream in(d_record, std::ios::binary);
        std::string   bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Words         words;
        std::size_t   start = 0;
        for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
            words.push_back(bytes.substr(start, end - start));
        }
        return words;
    }

    static bool hasEnded(DWORD pid)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    fs::path    d_root;
    fs::path    d_home;
    fs::path    d_work;
    std::string d_record;
    std::string d_savedHome;
    fs::path    d_savedDirectory;
};

TEST_F(FileSyncUtilTest, WatchStartsTheClientOfTheCurrentDirectoryUntilStopped)
{
    const fs::path client = installClientIn(d_work);
    const DWORD    pid = vusu::FileSyncUtil::startSync("/src/app", "/home/dev/app", "*.js", "",
                                                       true, true);
    ASSERT_NE(0u, pid);
    const std::string key = (d_home / ".ssh" / "id_rsa.ppk").string();
    const Words expected = {
        client.string(), "/command",
        "open dev@" + server() + " -privatekey=\"" + key + "\"" + hostKeyCommand(),
        "option include \"*.js\"", "option batch continue", "mkdir \"/home/dev/app\"",
        "synchronize remote \"/src/app\" \"/home/dev/app\" -delete",
        "keepuptodate \"/src/app\" \"/home/dev/app\" -delete"};
    EXPECT_EQ(expected, recordedArguments());

    EXPECT_TRUE(vusu::FileSyncUtil::stopSync(pid));
    EXPECT_TRUE(hasEnded(pid));
    EXPECT_FALSE(vusu::FileSyncUtil::stopSync(pid));  // no longer ours
}

TEST_F(FileSyncUtilTest, TheInstalledClientServesWhenTheCurrentDirectoryHasNone)
{
    EXPECT_EQ(0u, vusu::FileSyncUtil::startSync("/l", "/r", "", "", false, false));
    EXPECT_FALSE(fs::exists(d_record));

    const fs::path client = installClientIn(d_home / "AppData" / "Local" /
                                            vusu::FileSyncUtil::settings().installFolders);
    setenv("SFTPCLIENT_STANDIN_EXIT", "1", 1);
    const DWORD pid = vusu::FileSyncUtil::startSync("/l", "/r", "", "", false, false);
    ASSERT_NE(0u, pid);
    const Words words = recordedArguments();
    ASSERT_EQ(4u, words.size());
    EXPECT_EQ(client.string(), words[0]);

    // A client that ended by itself is not terminated, nor what reuses its id.
    ASSERT_TRUE(hasEnded(pid));
    EXPECT_FALSE(vusu::FileSyncUtil::stopSync(pid));
}

TEST_F(FileSyncUtilTest, OnlyClientsItStartedAreStopped)
{
    EXPECT_FALSE(vusu::FileSyncUtil::stopSync(DWORD(getpid())));
    EXPECT_FALSE(vusu::FileSyncUtil::stopSync(0));
    EXPECT_FALSE(vusu::FileSyncUtil::stopSync(DWORD(getppid())));
}

TEST_F(FileSyncUtilTest, WithoutTheUserNameNothingStarts)
{
    installClientIn(d_work);
    setUserName(nullptr);
    EXPECT_EQ(0u, vusu::FileSyncUtil::startSync("/l", "/r", "*", "", true, true));
    std::string path = "unchanged";
    EXPECT_EQ(-1, vusu::FileSyncUtil::remoteHomePath(&path));
    EXPECT_EQ("unchanged", path);

    // A name that does not fit the 32-byte buffer cannot be read either.
    setUserName("a-remote-user-name-of-forty-characters!!");
    EXPECT_EQ(-1, vusu::FileSyncUtil::remoteHomePath(&path));
    EXPECT_EQ(0u, vusu::FileSyncUtil::startSync("/l", "/r", "", "", false, false));

    setUserName("dev");
    EXPECT_EQ(0, vusu::FileSyncUtil::remoteHomePath(&path));
    EXPECT_EQ("/home/dev/quintar", path);

    // A refused directory starts nothing.
    EXPECT_EQ(0u, vusu::FileSyncUtil::startSync("/l\"", "/r", "", "", false, false));
    EXPECT_FALSE(fs::exists(d_record));
}

}  // close unnamed namespace
}  // close namespace vusu_filesyncutil_test
