#include <vusu_filesyncutil.h>

#include <vibm_commandlineutil.h>

#include <kems_filesystemutil.h>

#include <kivl_logstream.h>

#include <winbase_handles.h>
#include <winbase_process.h>
#include <winbase_sync.h>
#include <winreg_userkeys.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

KIVL_LOG_SET_CATEGORY("VUSU.FILESYNCUTIL");

// Settings of the deployment; a build defines its own.
#ifndef VUSU_FILESYNC_REGISTRY_KEY
#define VUSU_FILESYNC_REGISTRY_KEY "Software\\RemoteDisplayClient"
#endif
#ifndef VUSU_FILESYNC_CLIENT_FILE
#define VUSU_FILESYNC_CLIENT_FILE "sftpclient"
#endif
#ifndef VUSU_FILESYNC_INSTALL_FOLDERS
#define VUSU_FILESYNC_INSTALL_FOLDERS "Programs/SftpClient"
#endif
#ifndef VUSU_FILESYNC_SERVER
#define VUSU_FILESYNC_SERVER "devsync.invalid:22"
#endif
#ifndef VUSU_FILESYNC_HOST_KEY
#define VUSU_FILESYNC_HOST_KEY \
    "ssh-rsa 2048 00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00"
#endif

namespace vusu {
namespace {

const char k_QUOTE[]        = "\"";
const char k_DOUBLE_QUOTE[] = "\"\"";

// The clients `startSync` started, by process id, each with its handle.
struct Clients {
    std::mutex              mutex;
    std::map<DWORD, HANDLE> handles;
};

Clients &clients()
{
    static Clients *const s_clients = new Clients;  // clients may outlive statics
    return *s_clients;
}

bool isRunning(HANDLE process)
{
    DWORD code = 0;
    return GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
}

// Closes the handles of clients that have ended.  Requires the lock.
void forgetEndedClients(Clients *c)
{
    for (auto it = c->handles.begin(); it != c->handles.end();) {
        if (isRunning(it->second)) {
            ++it;
        }
        else {
            CloseHandle(it->second);
            it = c->handles.erase(it);
        }
    }
}

// Whether `text` may stand between the script's doubled quotes: no quote
// (it would end the quoting) and no control character.
bool isQuotable(std::string_view text)
{
    for (unsigned char c : text) {
        if (c == '"' || c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

// `text` between doubled quotes.  Backslashes right before the closing
// quotes are doubled, so that the command line splits back to `text`.
std::string quoted(std::string_view text)
{
    std::string result(k_DOUBLE_QUOTE);
    result += text;
    std::size_t trailing = 0;
    while (trailing < text.size() && text[text.size() - 1 - trailing] == '\\') {
        ++trailing;
    }
    result.append(trailing, '\\');
    result += k_DOUBLE_QUOTE;
    return result;
}

void addCommand(std::string *line, const std::string &command)
{
    *line += k_QUOTE;
    *line += command;
    *line += k_QUOTE;
    *line += ' ';
}

bool readUserName(std::string *userName)
{
    char  buffer[32];
    DWORD size = sizeof buffer;
    const LSTATUS rc = RegGetValueA(HKEY_CURRENT_USER, FileSyncUtil::settings().registryKey,
                                    "UserName0", RRF_RT_REG_SZ, nullptr, buffer, &size);
    if (rc != ERROR_SUCCESS || size == 0) {
        return false;
    }
    userName->assign(buffer, size - 1);  // without the terminator
    return true;
}

bool homeDirectory(std::string *home)
{
    if (const char *value = std::getenv("HOME"); value && *value) {
        home->assign(value);
        return true;
    }
    std::vector<char> buffer(16384);
    struct passwd     entry;
    struct passwd    *found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || !*found->pw_dir) {
        return false;
    }
    home->assign(found->pw_dir);
    return true;
}

bool findClient(std::string *clientPath, const std::string &home)
{
    const FileSyncUtil::Settings &s = FileSyncUtil::settings();
    if (kems::FilesystemUtil::exists(s.clientFile)) {
        // A bare name would be looked for on the search path: make it the
        // current directory's file.
        std::vector<char> cwd(4096);
        if (!getcwd(cwd.data(), cwd.size())) {
            return false;
        }
        *clientPath = std::string(cwd.data()) + "/" + s.clientFile;
        return true;
    }
    const std::string installed = home + "/AppData/Local/" + s.installFolders + "/" +
                                  s.clientFile;
    if (kems::FilesystemUtil::exists(installed)) {
        *clientPath = installed;
        return true;
    }
    return false;
}

// Starts `commandLine`'s program with its words; the process id, or 0.
DWORD start(const std::string &commandLine)
{
    vibm::CommandLineUtil::Arguments words = vibm::CommandLineUtil::split(commandLine);
    if (words.empty()) {
        return 0;
    }
    std::vector<char *> argv;
    for (std::pmr::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // The client inherits nothing but the standard streams.
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return 0;
    }
    pid_t pid = 0;
    int   rc  = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (!rc) {
        rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (rc) {
        KIVL_LOG_ERROR << "startSync: the client " << argv[0]
                       << " could not be started (errno " << rc << ")";
        return 0;
    }
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE,
                                 FALSE, DWORD(pid));
    if (!process) {
        // Without a handle nobody would reap or stop the client.
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        KIVL_LOG_ERROR << "startSync: the client's process could not be opened";
        return 0;
    }
    Clients                    &c = clients();
    std::lock_guard<std::mutex> guard(c.mutex);
    forgetEndedClients(&c);
    c.handles[DWORD(pid)] = process;
    return DWORD(pid);
}

}  // close unnamed namespace

const FileSyncUtil::Settings &FileSyncUtil::settings()
{
    static const Settings s_settings = {VUSU_FILESYNC_REGISTRY_KEY,
                                        VUSU_FILESYNC_CLIENT_FILE,
                                        VUSU_FILESYNC_INSTALL_FOLDERS,
                                        VUSU_FILESYNC_SERVER,
                                        VUSU_FILESYNC_HOST_KEY};
    return s_settings;
}

std::string FileSyncUtil::commandLine(std::string_view clientPath,
                                      std::string_view userName,
                                      std::string_view keyPath,
                                      std::string_view localDirectory,
                                      std::string_view remoteDirectory,
                                      std::string_view includeMasks,
                                      std::string_view excludeMasks,
                                      bool             keepUpToDate,
                                      bool             createRemoteDirectory)
{
    const std::string_view spliced[] = {clientPath, userName, keyPath, localDirectory,
                                        remoteDirectory, includeMasks, excludeMasks};
    for (std::string_view text : spliced) {
        if (!isQuotable(text)) {
            return std::string();
        }
    }
    std::string line(k_QUOTE);
    line += clientPath;
    line += k_QUOTE;
    line += " /command ";
    addCommand(&line, "open " + std::string(userName) + "@" + settings().server +
                          " -privatekey=" + quoted(keyPath) +
                          " -hostkey=" + quoted(settings().hostKey));
    if (!includeMasks.empty()) {
        addCommand(&line, "option include " + quoted(includeMasks));
    }
    if (!excludeMasks.empty()) {
        addCommand(&line, "option exclude " + quoted(excludeMasks));
    }
    if (createRemoteDirectory) {
        addCommand(&line, "option batch continue");
        addCommand(&line, "mkdir " + quoted(remoteDirectory));
    }
    const std::string directories = quoted(localDirectory) + " " + quoted(remoteDirectory);
    addCommand(&line, "synchronize remote " + directories + " -delete");
    if (keepUpToDate) {
        addCommand(&line, "keepuptodate " + directories + " -delete");
    }
    return line;
}

DWORD FileSyncUtil::startSync(std::string_view localDirectory,
                              std::string_view remoteDirectory,
                              std::string_view includeMasks,
                              std::string_view excludeMasks,
                              bool             keepUpToDate,
                              bool             createRemoteDirectory)
{
    std::string userName;
    if (!readUserName(&userName)) {
        KIVL_LOG_ERROR << "startSync: no remote user name under " << settings().registryKey;
        return 0;
    }
    std::string home;
    if (!homeDirectory(&home)) {
        KIVL_LOG_ERROR << "startSync: the user's home directory is unknown";
        return 0;
    }
    const std::string keyPath = home + "/.ssh/id_rsa.ppk";
    std::string       clientPath;
    if (!findClient(&clientPath, home)) {
        KIVL_LOG_ERROR << "startSync: the client " << settings().clientFile << " was not found";
        return 0;
    }
    const std::string line = commandLine(clientPath, userName, keyPath, localDirectory,
                                         remoteDirectory, includeMasks, excludeMasks,
                                         keepUpToDate, createRemoteDirectory);
    if (line.empty()) {
        KIVL_LOG_ERROR << "startSync: refused a directory, mask or path holding a double "
                          "quote or a control character";
        return 0;
    }
    return start(line);
}

bool FileSyncUtil::stopSync(DWORD processId)
{
    Clients                    &c = clients();
    std::lock_guard<std::mutex> guard(c.mutex);
    const auto found = c.handles.find(processId);
    if (found == c.handles.end()) {
        return false;
    }
    const HANDLE process    = found->second;
    const bool   terminated = isRunning(process) && TerminateProcess(process, 0);
    CloseHandle(process);
    c.handles.erase(found);
    return terminated;
}

int FileSyncUtil::remoteHomePath(std::string *result)
{
    std::string userName;
    if (!readUserName(&userName)) {
        return -1;
    }
    *result = "/home/" + userName + "/quintar";
    return 0;
}

}  // namespace vusu

#undef VUSU_FILESYNC_REGISTRY_KEY
#undef VUSU_FILESYNC_CLIENT_FILE
#undef VUSU_FILESYNC_INSTALL_FOLDERS
#undef VUSU_FILESYNC_SERVER
#undef VUSU_FILESYNC_HOST_KEY
