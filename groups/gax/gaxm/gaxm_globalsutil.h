#ifndef INCLUDED_GAXM_GLOBALSUTIL
#define INCLUDED_GAXM_GLOBALSUTIL

// Helpers that fill the modules a script application hands to scripts.
// `createChildModule` hangs a new module under a parent module: the child
// is a service of the parent's object container (started and stopped with
// it, destroyed with its objects), is disposed with the parent (it is in
// the parent's disposables registry), and scripts reach it as the parent's
// property of the same name.
//
// Requires: the parent was not disposed.  Thread safety: the script thread.
//
//   gaxt::Module *hud = gaxm::GlobalsUtil::createChildModule(&kernel, "hud");
//   hud->addStringValue("version", "1");   // scripts read kernel.hud.version

#include <string_view>

namespace gaxt {
class Module;
}

namespace gaxm {

struct GlobalsUtil {
    // A new module over `parent`'s engine, owned by `parent`'s container
    // under `name` (memory from the container's allocator, tagged `name`
    // when tagging is on), whose start and stop are that entry's start and
    // stop functions; registered with `parent`'s disposables registry and
    // defined on `parent` under `name`.  A failed definition leaves the
    // child registered but invisible to scripts (`parent` then has no
    // interface `name`).  Allocation failure propagates.
    static gaxt::Module *createChildModule(gaxt::Module    *parent,
                                           std::string_view name);
};

}  // namespace gaxm

#endif
