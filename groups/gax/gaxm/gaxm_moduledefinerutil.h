#ifndef INCLUDED_GAXM_MODULEDEFINERUTIL
#define INCLUDED_GAXM_MODULEDEFINERUTIL

// The definers of the kernel module's built-in module objects: each makes
// one utility object with the module's engine and allocator (tagged with
// the object's name while allocation tagging is on), defines it on the
// module under that name and returns the definition's result
// (`gaxt::Module::addObjectValue`: 0 on success).  An object the engine
// cannot wrap ends the process (`zuki::FactoryUtil::create`).
//
// Requires: the module was not disposed; its engine is entered.
// Thread safety: the script thread.
//
//   gaxm::ModuleDefinerUtil::defineChaos(&kernel);   // "chaos"

namespace gaxt {
class Module;
}

namespace gaxm {

struct ModuleDefinerUtil {
    // Defines "chaos", a `gaxa::ChaosUtil` (tag "chaos").
    static int defineChaos(gaxt::Module *module);
};

}  // namespace gaxm

#endif
