#ifndef INCLUDED_RYWQIV_NAMESPACE
#define INCLUDED_RYWQIV_NAMESPACE

// The registry of worksheet names: a tree of namespaces, each identified by
// a small integer id and holding a map from names to variables.  A formula
// compiled in namespace N sees the variables of N and of every ancestor of
// N, the nearest definition winning (`lookupVariable`).
//
// Ids: the root is 1 (0 is never a namespace); new namespaces get 2, 3 ...
// in creation order, and an id is never handed out twice.  Every node
// compares names without regard to ASCII case
// (`kemb::StringUtil::lowerCaseCmp`), so "Countdown" and "countdown" are
// one name.
//
// Variables are not owned: whoever registers one removes it before
// destroying it.  Every variable passes through the registry's policy
// (`Policy::prepareVariable`) on its way in; the no-op policy stores it as
// it is.  The registry owns the policy and its namespaces.
//
// Failures are results: an id not in the registry gives 0, false or null;
// a taken name gives false and leaves the existing entry.  Nothing logs.
//
// Thread safety: one thread (the script thread); no locks.
//
//   rywqiv::Namespace registry(kyrma::ManagedPtr<rywqiv::Namespace::Policy>(),
//                              allocator);
//   rywqiv::Namespace::Id child = registry.createNamespace(registry.rootId());
//   registry.addVariable(registry.rootId(), "countdown", &countdown);
//   registry.lookupVariable(child, {}, "COUNTDOWN");       // &countdown

#include <kyrma_managedptr.h>

#include <cstdint>
#include <map>
#include <memory_resource>
#include <span>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace rywqiv {

class NamespaceNode;
class Variable;

class Namespace {
  public:
    typedef std::uint64_t Id;

    static constexpr Id k_INVALID_ID = 0;
    static constexpr Id k_ROOT_ID    = 1;

    // The registry's hook on every variable registered.  The order of the
    // virtual operations is binding: [0] destructor, [1] `prepareVariable`.
    class Policy {
      public:
        virtual ~Policy();

        // The variable to store in place of `variable`, which is about to
        // be registered (the policy may return another object).
        virtual Variable *prepareVariable(Variable *variable) = 0;
    };

    // The policy that stores every variable as it is given.
    class NoOpPolicy final : public Policy {
      public:
        Variable *prepareVariable(Variable *variable) override
        {
            return variable;
        }
    };

    // The names of a path, from the outermost.
    typedef std::span<const std::string_view> Path;

    // A registry holding the root namespace, with `policy` (empty: the
    // no-op policy), its nodes from `basicAllocator` (null: the default
    // allocator).
    explicit Namespace(kyrma::ManagedPtr<Policy> policy,
                       kyrma::Allocator         *basicAllocator = nullptr);
    Namespace(const Namespace &)            = delete;
    Namespace &operator=(const Namespace &) = delete;

    // Destroys every namespace, children before their parents, then the
    // maps, then the policy.  Registered variables are left alone.
    ~Namespace();

    // The id of a new anonymous child of `parent`, or 0 when `parent` is
    // not in the registry.
    Id createNamespace(Id parent);

    // The id of a new child of `parent` named `name`, reachable through
    // paths; 0 when `parent` is not in the registry or already has a child
    // of that name.
    Id createNamespace(Id parent, std::string_view name);

    // Registers `variable` (as the policy prepares it) under `name` in
    // namespace `id` and returns true; false, without consulting the
    // policy, when `id` is not in the registry or `name` is taken in that
    // namespace (names of its ancestors do not count).
    bool addVariable(Id id, std::string_view name, Variable *variable);

    // Removes `name` from namespace `id`; nothing when either is absent.
    void removeVariable(Id id, std::string_view name);

    // The variable `name` of the namespace that `path` names from the root
    // through named children (no upward search), or null.
    Variable *findVariable(Path path, std::string_view name) const;

    // Scoped resolution of `name` seen from namespace `id`: with an empty
    // path, the variable of the nearest namespace from `id` up to the root
    // that has a child or a variable called `name`; with a path, the
    // nearest namespace from `id` up that has a child or a variable called
    // like the path's first name, then down the whole path through named
    // children, and `name` there.  Null when `id` is not in the registry,
    // the search finds nothing or the path leads nowhere.
    Variable *lookupVariable(Id id, Path path, std::string_view name) const;

    // The root namespace's id: 1.
    Id rootId() const { return d_rootId; }

    // Whether `id` names a namespace of the registry.
    bool contains(Id id) const { return d_nodes.count(id) != 0; }

    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    typedef std::pmr::map<Id, NamespaceNode *>             Nodes;
    typedef std::pmr::map<const NamespaceNode *, Id>       Ids;

    // The node of `id`, or null.
    NamespaceNode *node(Id id) const;

    // Enters `child` under the next id and returns the id.
    Id enter(NamespaceNode *child);

    kyrma::ManagedPtr<Policy> d_policy;
    Id                        d_rootId;
    Id                        d_nextId;
    Nodes                     d_nodes;   // owns the nodes
    Ids                       d_ids;
    NamespaceNode            *d_root_p;
    kyrma::Allocator         *d_allocator_p;
};

}  // namespace rywqiv

#endif
