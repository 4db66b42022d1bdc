#ifndef INCLUDED_OSTREL_SETTINGS
#define INCLUDED_OSTREL_SETTINGS

// The settings file of the stand-in host program: one "key = value" per
// line, blank lines and lines starting with '#' ignored, blanks around key
// and value trimmed.  Keys:
//
//   port          the port to listen on (0: any free one; default 0)
//   secure        1: TLS with a certificate made at start (default), 0: plain
//   caFile        where to write the made CA certificate (PEM), for the
//                 program's trusted set
//   startupParam  the start-up parameter answered (default empty)
//   bundleSource  0 or 1 (default 0)
//   processId     the process id answered to launches (default 4242)
//   statuses      the terminal statuses, a JSON object (default: logged in,
//                 configured, API ready)
//   envInfo       the environment information, a JSON object (default {})
//   clockTime     the clock's first sample, epoch ms (default: now)
//   itemFolder    the folder of the encrypted items (default: none; then
//                 no bundles are served)
//   bundle        "name version sha file": a bundle made from a file
//                 (repeatable; needs itemFolder)
//   fileFolder    the folder served to file transfers (default: none)
//   bundleFolder  a folder of bundles (sub-folders with a "bundle.json")
//                 served through the version-resolution service and the
//                 bundle services (default: none; needs itemFolder)
//   flag.NAME     the configuration flag NAME
//   env.NAME      a variable given to the started command; NAME must start
//                 with "HALVORN_"
//   shmPages      pages per ring of a shared-memory link to the started
//                 command, which then gets "-s" and "-y" instead of "-p"
//                 (0: the TCP link; default 0; at most 4096)
//
// A file that breaks these rules is refused with the line and the reason;
// bundles or a bundleFolder without an itemFolder, a fault of no one line,
// with the reason alone.
//
// Thread safety: value type; `parse` is reentrant.
//
//   ostrel::Settings settings;
//   std::string      error;
//   if (ostrel::Settings::parse(&settings, text, &error) != 0) { fail(error); }

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

struct Settings {
    struct Bundle {
        std::string name;
        std::string version;
        std::string sha;
        std::string file;
    };

    int                                port     = 0;
    bool                               secure   = true;
    std::string                        caFile;
    std::string                        startupParam;
    int                                bundleSource = 0;
    int                                processId    = 4242;
    std::string                        statuses;
    std::string                        envInfo  = "{}";
    std::int64_t                       clockTime = -1;  // -1: now
    std::string                        itemFolder;
    std::vector<Bundle>                bundles;
    std::string                        fileFolder;
    std::string                        bundleFolder;
    std::map<std::string, std::string> flags;
    std::map<std::string, std::string> environment;
    int                                shmPages = 0;

    static constexpr int k_MAX_SHM_PAGES = 4096;

    Settings();

    // Reads `text` into `*result`: 0, or -1 with `*error` set ("line N: "
    // and the reason) and `*result` unspecified.
    static int parse(Settings *result, std::string_view text, std::string *error);
};

}  // namespace ostrel

#endif
