#ifndef INCLUDED_VUSU_FILESYNCUTIL
#define INCLUDED_VUSU_FILESYNCUTIL

// A developer aid: copies a local directory to the developer's home on a
// remote development machine, once or continuously, by starting the
// outside SFTP client in its scripting mode.  The remote user name is the
// remote-display client's per-user registry value "UserName0"; the private
// key is ".ssh/id_rsa.ppk" in the user's home.  The client program is
// looked for in the current directory, then in the per-user install
// folders under the home ("AppData/Local/...").  The registry key, the
// client's file and folders, the server and its host key are settings of
// the build (`settings()`).
//
// The client's command script quotes every directory, mask and path it
// holds; a directory or mask holding a double quote or a control character
// is refused (0 and an ERROR record), so that a script cannot add commands.
// Each client started is held by a process handle until it ends (so it is
// reaped); `stopSync` ends only a client that `startSync` started and that
// still runs.  Log category "VUSU.FILESYNCUTIL".
//
// Thread safety: every function may be called from any thread (the script
// thread calls them).
//
//   DWORD pid = vusu::FileSyncUtil::startSync("/src/app", "/home/dev/app", "*.js", "",
//                                             true, true);
//   ...
//   vusu::FileSyncUtil::stopSync(pid);

#include <winbase_types.h>

#include <string>
#include <string_view>

namespace vusu {

struct FileSyncUtil {
    // The build's settings.
    struct Settings {
        const char *registryKey;     // under HKEY_CURRENT_USER
        const char *clientFile;      // the client program's file name
        const char *installFolders;  // under the home's "AppData/Local"
        const char *server;          // host name and port ("host:port")
        const char *hostKey;         // "ssh-rsa 2048 " and an MD5 fingerprint
    };

    static const Settings &settings();

    // Starts the client: synchronises `localDirectory` to `remoteDirectory`
    // (with the include and exclude masks when not empty, creating the
    // remote directory first when `createRemoteDirectory`, and then
    // keeping it up to date when `keepUpToDate`).  The client's process id,
    // or 0 when the user name, the home or the client cannot be had, an
    // argument is refused or the start fails.
    static DWORD startSync(std::string_view localDirectory,
                           std::string_view remoteDirectory,
                           std::string_view includeMasks,
                           std::string_view excludeMasks,
                           bool             keepUpToDate,
                           bool             createRemoteDirectory);

    // Terminates the client `processId` with exit code 0: true when it was
    // a client `startSync` started, it still ran and it was terminated;
    // false otherwise (any other process is left alone).
    static bool stopSync(DWORD processId);

    // "/home/" + the remote user name + "/quintar" into `*result` and 0;
    // -1 with `*result` unchanged when the user name cannot be read.
    static int remoteHomePath(std::string *result);

    // The command line `startSync` starts the client with (empty when an
    // argument is refused), for a client at `clientPath`, the user
    // `userName` and the key at `keyPath`.
    static std::string commandLine(std::string_view clientPath,
                                   std::string_view userName,
                                   std::string_view keyPath,
                                   std::string_view localDirectory,
                                   std::string_view remoteDirectory,
                                   std::string_view includeMasks,
                                   std::string_view excludeMasks,
                                   bool             keepUpToDate,
                                   bool             createRemoteDirectory);
};

}  // namespace vusu

#endif
