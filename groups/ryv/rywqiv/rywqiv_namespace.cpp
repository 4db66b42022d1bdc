/*
 * Keeps a tree of namespaces addressed by numeric ids and finds variables in it by name. `d_nodes`
 * maps ids to nodes and stands for their ownership, `d_ids` maps back, and the links between nodes
 * are plain pointers. Creation links a node to its parent, registers it under a new id and only
 * then lets go of the managed pointer, so that a failure can undo each step. Lookup goes down from
 * the root, or first climbs from a given node to one that knows the first name.
 */
#include <rywqiv_namespace.h>

#include <kemb_stringutil.h>
#include <kyrma_defaultallocator.h>

#include <iterator>
#include <string>
#include <vector>

namespace rywqiv {

// The name order of every node: caseless, a prefix first.  Transparent, so
// that lookups by a view copy nothing.
struct NamespaceNameLess {
    typedef void is_transparent;

    bool operator()(std::string_view lhs, std::string_view rhs) const
    {
        // Names differing only in case are one key, so "Rate" and "RATE" cannot both be children
        // of the same node.
        return kemb::StringUtil::lowerCaseCmp(lhs.data(), lhs.size(),
                                              rhs.data(), rhs.size())
               < 0;
    }
};

// One namespace: its parent, its variables (not owned), its named and its
// anonymous children (owned by the registry, which destroys them).
class NamespaceNode {
  public:
    typedef std::pmr::map<std::pmr::string, Variable *, NamespaceNameLess>
        Variables;
    typedef std::pmr::map<std::pmr::string, NamespaceNode *, NamespaceNameLess>
        Children;

    // `parent` is null for the root, which ends the climb in `lookupVariable`.
    NamespaceNode(NamespaceNode *parent, kyrma::Allocator *allocator)
    : d_parent_p(parent)
    , d_variables(allocator)
    , d_children(allocator)
    , d_anonymous(allocator)
    {
    }

    NamespaceNode *parent() const { return d_parent_p; }
    Variables &variables() { return d_variables; }
    Children &children() { return d_children; }
    // These nodes have no name, so `child` and `defines` never find them; they are reached by id.
    std::pmr::vector<NamespaceNode *> &anonymous() { return d_anonymous; }

    // Whether this node has a child or a variable called `name`.
    bool defines(std::string_view name) const
    {
        // Children and variables are separate maps, so a name may be in both; either one stops the
        // climb in `lookupVariable`.
        return d_children.find(name) != d_children.end()
               || d_variables.find(name) != d_variables.end();
    }

    NamespaceNode *child(std::string_view name) const
    {
        const auto it = d_children.find(name);
        return it == d_children.end() ? nullptr : it->second;
    }

    Variable *variable(std::string_view name) const
    {
        const auto it = d_variables.find(name);
        return it == d_variables.end() ? nullptr : it->second;
    }

  private:
    NamespaceNode                    *d_parent_p;
    Variables                         d_variables;
    Children                          d_children;
    std::pmr::vector<NamespaceNode *> d_anonymous;
};

namespace {

// The node reached from `node` down the named children of `path`, or null.
NamespaceNode *descend(NamespaceNode *node, Namespace::Path path)
{
    // An empty path gives `node` itself, and a null start or a missing name gives null.
    for (const std::string_view name : path) {
        if (!node) {
            break;
        }
        node = node->child(name);
    }
    return node;
}

}  // close unnamed namespace

Namespace::Policy::~Policy() = default;

Namespace::Namespace(kyrma::ManagedPtr<Policy> policy,
                     kyrma::Allocator         *basicAllocator)
: d_policy(std::move(policy))
, d_rootId(k_ROOT_ID)
, d_nextId(k_ROOT_ID + 1)
, d_nodes(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_ids(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_root_p(nullptr)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    if (!d_policy) {
        // A null policy is replaced here so that `addVariable` can call it without a check.
        d_policy = kyrma::ManagedPtrUtil::make<NoOpPolicy>(d_allocator_p);
    }
    kyrma::ManagedPtr<NamespaceNode> root =
        kyrma::ManagedPtrUtil::make<NamespaceNode>(d_allocator_p, nullptr,
                                                   d_allocator_p);
    d_nodes.emplace(d_rootId, root.get());
    d_ids.emplace(root.get(), d_rootId);
    // Released only after both maps have the root; until then a throw would still free it through
    // the managed pointer.
    d_root_p = root.release().first;
}

Namespace::~Namespace()
{
    // A child always has a larger id than its parent: destroying in
    // descending id order frees children first, without recursion however
    // deep the tree.
    for (auto it = d_nodes.rbegin(); it != d_nodes.rend(); ++it) {
        // The temporary managed pointer takes the node back with the allocator it came from and
        // destroys it. The node's destructor does not follow its child pointers, so nothing is
        // freed twice.
        kyrma::ManagedPtr<NamespaceNode>(it->second, d_allocator_p).reset();
    }
    d_nodes.clear();
    d_ids.clear();
}

NamespaceNode *Namespace::node(Id id) const
{
    const auto it = d_nodes.find(id);
    return it == d_nodes.end() ? nullptr : it->second;
}

// Registers `child` in both maps or in neither. The id counter moves only on success and only
// upwards, and a parent must be registered before it can be given a child; the descending order in
// the destructor depends on this.
Namespace::Id Namespace::enter(NamespaceNode *child)
{
    const Id id = d_nextId;
    d_nodes.emplace(id, child);
    try {
        d_ids.emplace(child, id);
    }
    catch (...) {
        d_nodes.erase(id);
        throw;
    }
    ++d_nextId;
    return id;
}

Namespace::Id Namespace::createNamespace(Id parent)
{
    NamespaceNode *parentNode = node(parent);
    if (!parentNode) {
        return k_INVALID_ID;
    }
    kyrma::ManagedPtr<NamespaceNode> child =
        kyrma::ManagedPtrUtil::make<NamespaceNode>(d_allocator_p, parentNode,
                                                   d_allocator_p);
    parentNode->anonymous().push_back(child.get());
    Id id;
    try {
        id = enter(child.get());
    }
    catch (...) {
        // The failed node is still the last entry, so this removes exactly its link; the managed
        // pointer then frees the node as the exception leaves.
        parentNode->anonymous().pop_back();
        throw;
    }
    child.release();
    return id;
}

Namespace::Id Namespace::createNamespace(Id parent, std::string_view name)
{
    NamespaceNode *parentNode = node(parent);
    // Without the test for a taken name, `emplace` would return the existing entry, and the
    // rollback below would erase a child this call did not make.
    if (!parentNode || parentNode->child(name)) {
        return k_INVALID_ID;
    }
    kyrma::ManagedPtr<NamespaceNode> child =
        kyrma::ManagedPtrUtil::make<NamespaceNode>(d_allocator_p, parentNode,
                                                   d_allocator_p);
    const auto entry = parentNode->children()
                           .emplace(std::pmr::string(name, d_allocator_p),
                                    child.get())
                           .first;
    Id id;
    try {
        id = enter(child.get());
    }
    catch (...) {
        parentNode->children().erase(entry);
        throw;
    }
    // The registry owns the node from here on.
    child.release();
    return id;
}

bool Namespace::addVariable(Id id, std::string_view name, Variable *variable)
{
    NamespaceNode *target = node(id);
    if (!target || target->variable(name)) {
        return false;
    }
    // The map stores what the policy returns, not the pointer passed in. A refused id or name
    // never reaches the policy.
    Variable *prepared = d_policy->prepareVariable(variable);
    target->variables().emplace(std::pmr::string(name, d_allocator_p),
                                prepared);
    return true;
}

void Namespace::removeVariable(Id id, std::string_view name)
{
    // An unknown id or name is ignored, and the variable itself is not destroyed.
    if (NamespaceNode *target = node(id)) {
        const auto it = target->variables().find(name);
        if (it != target->variables().end()) {
            target->variables().erase(it);
        }
    }
}

Variable *Namespace::findVariable(Path path, std::string_view name) const
{
    NamespaceNode *target = descend(d_root_p, path);
    return target ? target->variable(name) : nullptr;
}

Variable *Namespace::lookupVariable(Id               id,
                                    Path             path,
                                    std::string_view name) const
{
    // The first name alone picks the scope. For path {a, b} and name x, the climb stops at the
    // nearest node with a child or variable a, then goes down a and b to look for x. If b is
    // missing there the answer is null, even when a farther ancestor has the whole path.
    const std::string_view first = path.empty() ? name : path.front();
    NamespaceNode         *scope = node(id);
    while (scope && !scope->defines(first)) {
        scope = scope->parent();
    }
    scope = descend(scope, path);
    return scope ? scope->variable(name) : nullptr;
}

}  // namespace rywqiv
