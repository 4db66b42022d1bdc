/*
 * Starts a child with posix_spawn from Windows-style arguments. CreateProcessW splits the command
 * line, picks the program name, records the call, checks the directory, finds the program and
 * spawns it, then opens two handles on the new pid. Text comes in as UTF-16 and is turned into
 * UTF-8 for the system calls. The record is the state shared between calls, guarded by its mutex.
 */
#include <winbase_createprocess.h>

#include <winbase_lasterror.h>

#include <kemb_charconvertutf16.h>

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

extern char **environ;

namespace {

std::mutex              s_recordMutex;
winbase::StartRecord    s_record{};

std::string narrow(std::u16string_view text)
{
    std::string out;
    kemb::CharConvertUtf16::utf16ToUtf8(&out, text);
    return out;
}

// `name` itself when it holds a '/', else the first executable of that
// name in PATH; empty when none.
std::string programPath(const std::string &name)
{
    // A name with a '/' skips the search and is not checked here; a bad one fails in posix_spawn.
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // Runs while start <= size so that a trailing ':' still yields its empty entry, which stands
    // for the current folder: "a:" gives "a", then ".". After the last entry start is size + 1 and
    // the loop ends.
    while (start <= dirs.size()) {
        const std::size_t end  = std::min(dirs.find(':', start), dirs.size());
        const std::string dir  = dirs.substr(start, end - start);
        const std::string full = (dir.empty() ? "." : dir) + "/" + name;
        struct stat       info;
        // Folders usually carry the x bit too, so a regular file is required.
        if (stat(full.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(full.c_str(), X_OK) == 0) {
            return full;
        }
        start = end + 1;
    }
    return std::string();
}

}  // close unnamed namespace

namespace winbase {

std::vector<std::u16string> CommandLine::split(std::u16string_view line)
{
    std::vector<std::u16string> arguments;
    std::u16string              current;
    // Kept apart from current.empty() so that "" still counts as an argument, an empty one.
    bool                        inArgument = false;
    bool                        quoted     = false;
    std::size_t                 i          = 0;
    while (i < line.size()) {
        const char16_t c = line[i];
        if (!quoted && (c == u' ' || c == u'\t')) {
            if (inArgument) {
                arguments.push_back(current);
                current.clear();
                inArgument = false;
            }
            ++i;
            continue;
        }
        inArgument = true;
        // The run of backslashes is counted first, as its meaning depends on what follows. In
        // a\\"b c" two stand before a quote: one backslash is added and the quote, left in place,
        // opens quoting on the next pass, giving a\b c. With an odd count, as in a\"b, the quote
        // is added and skipped here, giving a"b.
        if (c == u'\\') {
            std::size_t count = 0;
            while (i < line.size() && line[i] == u'\\') {
                ++count;
                ++i;
            }
            if (i < line.size() && line[i] == u'"') {
                current.append(count / 2, u'\\');
                if (count % 2 == 1) {
                    current.push_back(u'"');
                    ++i;
                }
            }
            else {
                current.append(count, u'\\');
            }
            continue;
        }
        if (c == u'"') {
            // A doubled quote inside quotes adds one quote and quoting goes on: "a""b" gives a"b.
            if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                current.push_back(u'"');
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        current.push_back(c);
        ++i;
    }
    // The last argument may have no separator after it; an unclosed quote also ends here.
    if (inArgument) {
        arguments.push_back(current);
    }
    return arguments;
}

StartRecord StartRecord::last()
{
    std::lock_guard<std::mutex> guard(s_recordMutex);
    return s_record;
}

}  // namespace winbase

BOOL CreateProcessW(LPCWSTR              lpApplicationName,
                    LPWSTR               lpCommandLine,
                    SECURITY_ATTRIBUTES *,
                    SECURITY_ATTRIBUTES *,
                    BOOL                 bInheritHandles,
                    DWORD                dwCreationFlags,
                    void                *,
                    LPCWSTR              lpCurrentDirectory,
                    STARTUPINFOW        *lpStartupInfo,
                    PROCESS_INFORMATION *lpProcessInformation)
{
    std::vector<std::u16string> words;
    if (lpCommandLine) {
        words = winbase::CommandLine::split(lpCommandLine);
    }
    // The application name wins over the first word, but the words still become argv unchanged.
    const std::string name = lpApplicationName ? narrow(lpApplicationName)
                             : words.empty()    ? std::string()
                                                : narrow(words.front());
    if (!lpProcessInformation || name.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // No words are left here only when an application name was given, which then serves as
    // argv[0].
    if (words.empty()) {
        words.push_back(lpApplicationName);
    }
    {
        // Comes before the directory and program checks, so a start that fails there is still
        // recorded; a call refused above leaves the old record.
        std::lock_guard<std::mutex> guard(s_recordMutex);
        s_record                = winbase::StartRecord{};
        s_record.creationFlags  = dwCreationFlags;
        s_record.inheritHandles = bInheritHandles != FALSE;
        if (lpStartupInfo) {
            s_record.info = *lpStartupInfo;
            // The text is copied because the pointers within info belong to the caller; null
            // becomes an empty string.
            s_record.desktop = lpStartupInfo->lpDesktop ? lpStartupInfo->lpDesktop : u"";
            s_record.title   = lpStartupInfo->lpTitle ? lpStartupInfo->lpTitle : u"";
        }
    }
    std::string directory;
    if (lpCurrentDirectory) {
        directory = narrow(lpCurrentDirectory);
        struct stat info;
        if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            SetLastError(ERROR_DIRECTORY);
            return FALSE;
        }
    }
    const std::string program = programPath(name);
    if (program.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::vector<std::string> arguments;
    for (const std::u16string &word : words) {
        arguments.push_back(narrow(word));
    }
    // argv points into the strings of arguments, which must stay unchanged until the spawn; the
    // null ends the list.
    std::vector<char *> argv;
    for (std::string &argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Changes folder in the child only; the caller's working directory stays.
    if (!directory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    }
    pid_t     pid = 0;
    const int rc  = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // The layer's handles: from now on it reaps the child.
    const HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, DWORD(pid));
    // A second handle on the same process, so the caller can close hProcess and hThread
    // separately.
    const HANDLE thread  = OpenProcess(PROCESS_ALL_ACCESS, FALSE, DWORD(pid));
    lpProcessInformation->hProcess    = process;
    lpProcessInformation->hThread     = thread;
    lpProcessInformation->dwProcessId = DWORD(pid);
    lpProcessInformation->dwThreadId  = DWORD(pid);
    return TRUE;
}
