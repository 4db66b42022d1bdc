#ifndef INCLUDED_GAXU_MODULEUTIL
#define INCLUDED_GAXU_MODULEUTIL

// Defining a script application's own modules into its kernel module while
// its bootstrap context is built: each `gaxt::ModuleDefinition` of a list
// is called in order with the options map assembled for it.
//
// A module's options map: when the module configuration's options map has
// a member named after the module and that member is a map, its members
// plus "startupOptions" (the start options) and "systemConfiguration" (the
// configuration's system datum), each only when the member map lacks it;
// otherwise exactly "moduleOptions" (the member, nil when absent),
// "startupOptions" and "systemConfiguration".  Members are sorted
// byte-wise by key (stably) and the map is marked sorted.  Keys and values
// are not copied: the map refers to its sources and lives in the given
// allocator only until the next module is defined.
//
// A failing definition (non-zero code) ends the list: the call context's
// error becomes "Failed to define module '<name>'" (code 1), or, when the
// define function left an error, that error's code with the text, ": " and
// its message; the result is code * 10 - 1.
//
// Logs to the category "gaxU.MODULEUTIL" (with that case, as the log
// filters of deployed systems expect).  Thread safety: the script thread.
//
//   if (int rc = gaxu::ModuleUtil::defineModules(&context, &kernel,
//                                                config.modules().scoped(),
//                                                config, startOptions)) {
//       ...  // context.error() says which module failed
//   }

#include <gaxt_moduleconfiguration.h>

#include <memory>
#include <string_view>

namespace hudp {
class Interface;
}
namespace mefp {
class EventDispatcher;
}
namespace zuki {
class ObjectFactory;
}

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}
namespace zukt {
class CallContext;
}

namespace gaxu {

struct ModuleUtil {
    // Defines each module of `definitions` in order (see above); 0, or the
    // first failing code times 10 minus 1.  An empty define function
    // raises `std::bad_function_call`.
    static int defineModules(zukt::CallContext                        *context,
                             gaxt::Module                             *kernel,
                             const gaxt::ModuleConfiguration::Definitions
                                                                &definitions,
                             const gaxt::ApplicationConfiguration &configuration,
                             const kemd::Datum                    &startup);

    // The options map handed to the define function of the module `name`,
    // from `allocator` (null: the default); never destroyed value by value
    // (it shares its keys and values), only released with its memory.
    static kemd::Datum buildModuleOptions(
                             kyrma::Allocator                     *allocator,
                             std::string_view                      name,
                             const gaxt::ApplicationConfiguration &configuration,
                             const kemd::Datum                    &startup);

    // The string under `key` when `options` is a map holding one there,
    // else `defaultValue` (`gaxu::ResolverUtil::getString`).
    static std::string_view stringOption(const kemd::Datum &options,
                                         std::string_view   key,
                                         std::string_view   defaultValue);

    // Fills `module` (the kernel's network-interface sub-module) with
    // "interface", a `gaxhud::Interface` over `network` (lent), and
    // "serviceFactory", a `gaxhud::ServiceFactory`; both make objects with
    // `objectFactory` (not owned), run their script work through
    // `dispatcher` and are entered in the module's disposables registry
    // (memory tagged "interface" and "serviceFactory" when tagging is on,
    // else the module's allocator).  Always 0: a value the module cannot
    // define is not reported.
    static int defineNetworkInterfaceModule(
                      hudp::Interface                              *network,
                      zuki::ObjectFactory                          *objectFactory,
                      const std::shared_ptr<mefp::EventDispatcher> &dispatcher,
                      gaxt::Module                                 *module);
};

}  // namespace gaxu

#endif
