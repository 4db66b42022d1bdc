#ifndef INCLUDED_GAXT_MODULECONFIGURATION
#define INCLUDED_GAXT_MODULECONFIGURATION

// How a script application populates its kernel module with modules of its
// own: each `ModuleDefinition` is a name and a native function that
// defines the module; a `ModuleConfiguration` lists them in three groups
// (scoped, shared, system) beside the options of every module (a map whose
// member named after a module holds that module's options); an
// `ApplicationConfiguration` is what the application keeps for this: the
// system configuration, the module configuration and the descriptor of
// the application it starts.
//
// Destruction order is fixed: a configuration releases its descriptor,
// then its module configuration, then its system configuration; a module
// configuration releases its system, shared and scoped lists (functions
// and names) and then its options.
//
// Thread safety: values; one thread at a time.
//
//   gaxt::ApplicationConfiguration config(allocator);
//   config.modules().scoped().push_back(
//       gaxt::ModuleDefinition("hud", defineHud, allocator));

#include <gaxt_applicationdescriptor.h>

#include <kemd_manageddatum.h>

#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}
namespace moxu {
class ObjectContainer;
}
namespace zukt {
class CallContext;
}

namespace gaxt {

class Module;

// One module: its name and the function that defines it into the kernel
// module (call context, kernel module, the kernel module's object
// container, the module's options); 0 on success, else a failure code.
class ModuleDefinition {
  public:
    typedef std::pmr::polymorphic_allocator<> allocator_type;
    typedef std::function<int(zukt::CallContext     *context,
                              Module                *kernel,
                              moxu::ObjectContainer *container,
                              const kemd::Datum     &options)>
        DefineFunction;

    explicit ModuleDefinition(kyrma::Allocator *allocator = nullptr);
    ModuleDefinition(std::string_view      name,
                     const DefineFunction &define,
                     kyrma::Allocator     *allocator = nullptr);
    ModuleDefinition(const allocator_type &allocator);
    ModuleDefinition(const ModuleDefinition &original,
                     const allocator_type   &allocator);
    ModuleDefinition(const ModuleDefinition &original) = default;
    ModuleDefinition(ModuleDefinition &&original) noexcept = default;
    ModuleDefinition &operator=(const ModuleDefinition &) = default;
    ModuleDefinition &operator=(ModuleDefinition &&) = default;

    const std::pmr::string &name() const { return d_name; }
    const DefineFunction   &define() const { return d_define; }
    void setName(std::string_view name) { d_name.assign(name); }
    void setDefine(const DefineFunction &define) { d_define = define; }

  private:
    std::pmr::string d_name;
    DefineFunction   d_define;
};

class ModuleConfiguration {
  public:
    typedef std::pmr::vector<ModuleDefinition> Definitions;

    // Nil options and three empty lists, from `allocator` (null: the
    // default allocator).
    explicit ModuleConfiguration(kyrma::Allocator *allocator = nullptr);
    ModuleConfiguration(const ModuleConfiguration &original,
                        kyrma::Allocator          *allocator = nullptr);
    ModuleConfiguration &operator=(const ModuleConfiguration &) = default;

    // Every module's options: when a map, its member named after a module
    // holds that module's options.
    kemd::ManagedDatum       &options() { return d_options; }
    const kemd::ManagedDatum &options() const { return d_options; }

    Definitions       &scoped() { return d_scoped; }
    const Definitions &scoped() const { return d_scoped; }
    Definitions       &shared() { return d_shared; }
    const Definitions &shared() const { return d_shared; }
    Definitions       &system() { return d_system; }
    const Definitions &system() const { return d_system; }

  private:
    // Declared so that the lists go before the options.
    kemd::ManagedDatum d_options;
    Definitions        d_scoped;
    Definitions        d_shared;
    Definitions        d_system;
};

class ApplicationConfiguration {
  public:
    // Nil system configuration, an empty module configuration and a
    // default descriptor, from `allocator` (null: the default allocator).
    explicit ApplicationConfiguration(kyrma::Allocator *allocator = nullptr);
    ApplicationConfiguration(const ApplicationConfiguration &original,
                             kyrma::Allocator *allocator = nullptr);
    ApplicationConfiguration &operator=(const ApplicationConfiguration &) =
                                                                      default;

    kemd::ManagedDatum       &systemConfiguration() { return d_system; }
    const kemd::ManagedDatum &systemConfiguration() const { return d_system; }
    ModuleConfiguration       &modules() { return d_modules; }
    const ModuleConfiguration &modules() const { return d_modules; }
    ApplicationDescriptor       &descriptor() { return d_descriptor; }
    const ApplicationDescriptor &descriptor() const { return d_descriptor; }

  private:
    // Declared so that the descriptor goes first, the system datum last.
    kemd::ManagedDatum    d_system;
    ModuleConfiguration   d_modules;
    ApplicationDescriptor d_descriptor;
};

}  // namespace gaxt

#endif
