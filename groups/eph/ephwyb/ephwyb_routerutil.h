#ifndef INCLUDED_EPHWYB_ROUTERUTIL
#define INCLUDED_EPHWYB_ROUTERUTIL

// What every in-process peer of the router says to it about itself: log on
// (with a local name, or with the library version, process name and id),
// log off with a reason, and look for a warning option in a message.
//
// Result codes: `logon` 0; 255 the executable path is not known; 254 it has
// no base name; c * 10 - 3 the command could not be encoded (c its code).
// `logoff` 0 or c * 10 - 3.  `findWarning` 1 found, 0 none, 255 the
// options cannot be read.  Failures are logged under "ephwyb.RouterUtil".
//
// Thread safety: stateless; any thread.  The router's own result is not
// reported (a router refusal is the router's to log).
//
//   ephwyb::RouterUtil::logon(&factory, false, "", &handler, &router);
//   ...
//   ephwyb::RouterUtil::logoff(&handler, &router, &factory, "closing");

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kuwb {
class Blob;
class BlobBufferFactory;
}
namespace wybip { class WybHandler; }

namespace ephwyb {

struct RouterUtil {
    // The library version sent in the detailed logon.
    static const char k_VERSION[];

    // Where the detailed logon learns the executable's path: 0 and the
    // path, or non-zero.  Replaceable so that tests reach the failure
    // paths; empty restores the process's own.
    typedef std::function<int(std::string *path)> ExecutablePathSource;
    static void setExecutablePathSource(const ExecutablePathSource &source);

    // Logs `handler` on to `router`: not `detailed`, under `name` (the
    // handler's own name when `name` is empty); `detailed`, with the
    // version, the executable's base name and the process id.
    static int logon(kuwb::BlobBufferFactory *factory,
                     bool                     detailed,
                     std::string_view         name,
                     wybip::WybHandler       *handler,
                     wybip::WybHandler       *router);

    // Logs `handler` off from `router` with `reason`.
    static int logoff(wybip::WybHandler       *handler,
                      wybip::WybHandler       *router,
                      kuwb::BlobBufferFactory *factory,
                      std::string_view         reason);

    // The first option whose content type is "text/warning": its data is
    // copied into `*text` (replaced) and 1 returned; 0 when there is none;
    // 255 when the options cannot be read.
    static int findWarning(const kuwb::Blob        &message,
                           std::vector<char>       *text,
                           kuwb::BlobBufferFactory *factory);
};

}  // namespace ephwyb

#endif
