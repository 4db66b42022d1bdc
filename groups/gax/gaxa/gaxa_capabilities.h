#ifndef INCLUDED_GAXA_CAPABILITIES
#define INCLUDED_GAXA_CAPABILITIES

// The script class "Capabilities": scripts ask the process's capability
// list (`gaxt::Capabilities`, owned by the terminal environment) whether a
// capability is announced and read its record.  The adapter only lends the
// list: it never owns or frees it, and collecting the adapter leaves the
// list alive.  It enters no disposables registry.
//
// Script methods, in blueprint order:
// - exists(name): true when the list holds `name` (exact, case-sensitive
//   comparison); false otherwise, never an error.
// - retrieve(name): the map {name, owner, deprecationDate (a date)} in this
//   order; for an unknown name code 1 "Capability '<name>' does not exist".
// Both take one script string (anything else fails the binding layer's
// conversion, naming the argument); further arguments are ignored.  A
// receiver that is not a "Capabilities" object gets the bad-'this' error;
// a disposed one code 2.
//
// Requires: the list outlives every call.  Thread safety: the script
// thread.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> object =
//       gaxa::Capabilities::create(engine, allocator, &capabilityList);
//   module->addObjectValue("Capabilities", object.get());

#include <zuki_adaptedobject.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <string_view>

namespace gaxt {
class Capabilities;
}

namespace gaxa {

class Capabilities
: public zuki::AdaptedObject<Capabilities, gaxt::Capabilities> {
  public:
    // An adapter lending `capabilities`; null allocator: the default.
    Capabilities(zukp::Engine       *engine,
                 gaxt::Capabilities *capabilities,
                 kyrma::Allocator   *basicAllocator = nullptr);

    // A new "Capabilities" script object over `capabilities`, its storage
    // from `allocator` (null: the default); the class is registered with
    // `engine` on first use.  An engine that cannot wrap it ends the
    // process (`zuki::FactoryUtil::create`).
    static kyrma::ManagedPtr<zukp::ScriptObject> create(
                                        zukp::Engine       *engine,
                                        kyrma::Allocator   *allocator,
                                        gaxt::Capabilities *capabilities);

    // ---- script methods
    bool        exists(std::string_view name) const;
    kemd::Datum retrieve(zukt::CallContext *context,
                         std::string_view   name) const;

    static void blueprint(zukt::Blueprint *blueprint);
};

}  // namespace gaxa

#endif
