#ifndef INCLUDED_GAXA_OBJECTCONTAINER
#define INCLUDED_GAXA_OBJECTCONTAINER

// The script class "gaxa::ObjectContainer" (the application's constructor
// "ObjectContainer", which takes no arguments): a container of its own
// into which scripts cannot put new objects, only make objects of another
// container reachable under names of their choice (aliases), and ask
// whether a name is there.  An alias shares the source's object; this
// container never starts, stops or destroys it.
//
// Methods, in order: addAlias(container, name, alias?) (the alias
// undefined, null or "" meaning the name), addAliases(container, object)
// (each property name aliased under its value when that is a string, else
// under the property name, in the engine's property order), and has(name)
// on the native container itself (a wrong 'this' names
// `moxu::ObjectContainer`).  A name missing from the source, an alias
// already present here and a disposed source fail with code 1 and a text
// quoting the name; `addAliases` stops at such a property, keeping the
// aliases made before it.
//
// Every source container ever named (also when nothing was aliased) is
// remembered and reported to the collector, so it stays alive while this
// container lives undisposed.  Dispose (the application's registry, or the
// collection of the script object) drops the aliases, forgets the sources
// and destroys the native container; every method then fails with
// DISPOSED_OBJECT.
//
// Thread safety: the script thread only.
//
//   zukp::ScriptObject *ctor =
//       gaxa::ObjectContainer::create(engine, registry, allocator);
//   // script: var c = new ObjectContainer(); c.addAlias(source, "svc");

#include <zuki_adaptedobject.h>

#include <moxu_objectcontainer.h>

#include <kyrma_managedptr.h>

#include <memory_resource>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>


namespace gaxa {

class ObjectContainer : public zuki::AdaptedObject<ObjectContainer,
                                                   moxu::ObjectContainer> {
  public:
    // A container of `engine` entered in `registry` (null: none); memory
    // from `basicAllocator` (null: the default), the native container's
    // and the source set's from its "native" and "d_containers" tagged
    // allocators.
    ObjectContainer(zukp::Engine              *engine,
                    zukp::DisposablesRegistry *registry,
                    kyrma::Allocator          *basicAllocator = nullptr);

    // Disposes first.
    ~ObjectContainer() override;

    // The script constructor "ObjectContainer" with `registry` bound.
    // Null when the engine cannot make the function.
    static zukp::ScriptObject *create(zukp::Engine              *engine,
                                      zukp::DisposablesRegistry *registry,
                                      kyrma::Allocator          *allocator);

    // The class description: "gaxa::ObjectContainer" with addAlias,
    // addAliases and has.
    static void blueprint(zukt::Blueprint *blueprint);

    // Stops and destroys the native container's entries (aliases only:
    // nothing is stopped or destroyed), forgets the sources, then marks
    // the object disposed, leaves the registry and destroys the native
    // container; only the first call acts.
    void dispose() override;

    // Reports the script objects of the source containers.
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *references)
                                                                  override;

    // ---- script members

    void addAlias(zukt::CallContext              *context,
                  ObjectContainer                *source,
                  std::string_view                name,
                  std::optional<std::string_view> alias);

    void addAliases(zukt::CallContext  *context,
                    ObjectContainer    *source,
                    const zuku::Reader &aliases);

    // The containers aliased from, in no particular order.
    std::size_t numSources() const { return d_containers.size(); }

  private:
    // Makes `source`'s `name` reachable here under `alias` (empty: the
    // name); false with code 1 in `context` when it cannot.
    bool alias(zukt::CallContext *context,
               ObjectContainer   *source,
               std::string_view   name,
               std::string_view   alias);

    std::pmr::unordered_set<ObjectContainer *> d_containers;
};

}  // namespace gaxa

#endif
