#ifndef INCLUDED_MEFT_OBJECTPATH
#define INCLUDED_MEFT_OBJECTPATH

// Where in a script argument a value came from, for conversion error texts
// ("... from options.sizes[2]").  A path is a chain of nodes from the
// innermost element up to a root: a root names the whole value, an index
// node an array element, a property node a named member, a call node the
// result of calling the parent.  Converters build nodes on their stack,
// each pointing at its parent; an error that outlives the conversion keeps
// a `clone` of the chain.
//
// Requires: a node's parent (and the bytes of a name, which the node does
// not own) outlive the node.  Thread safety: immutable after construction;
// any number of threads may print one chain.
//
//   meft::ObjectPath root("options"), size(&root, "size"), third(&size, 2);
//   std::cout << third;                 // options.size[2]
//   meft::ObjectPath *kept = third.clone(allocator);   // whole chain

#include <iosfwd>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace meft {

class ObjectPath {
  public:
    // The kind of a node.
    enum Kind { e_ROOT = 0, e_INDEX = 1, e_PROPERTY = 2, e_CALL = 3 };

    // Which value a node holds.
    enum ValueKind { e_NO_VALUE = 0, e_INDEX_VALUE = 1, e_NAME_VALUE = 2 };

    // A root named `name`.
    explicit ObjectPath(std::string_view name);

    // Element `index` of the array at `parent`.
    ObjectPath(const ObjectPath *parent, int index);

    // The property `name` of the object at `parent`.
    ObjectPath(const ObjectPath *parent, std::string_view name);
    ObjectPath(const ObjectPath *parent, const char *name)
    : ObjectPath(parent, std::string_view(name))
    {}

    // The result of calling the function at `parent`.
    static ObjectPath makeCall(const ObjectPath *parent);

    int               kind() const { return d_kind; }
    int               valueKind() const { return d_valueKind; }
    int               index() const { return d_index; }
    std::string_view  name() const { return d_name; }
    const ObjectPath *parent() const { return d_parent_p; }

    // A copy of the whole chain in `allocator` (null: the default
    // allocator): the same kinds and values, names referring to the same
    // bytes as this chain's.  The copy is one block: the caller frees it,
    // every node at once, with `deleteClone`.  Allocation failure
    // propagates.
    ObjectPath *clone(kyrma::Allocator *allocator) const;

    // Frees a chain made by `clone` with the same allocator; null is
    // ignored.
    static void deleteClone(ObjectPath *clone, kyrma::Allocator *allocator);

    // Writes the chain from the root outward: a root as its name, an index
    // as "[" index "]" in decimal, a property as "." name, a call as
    // "(...)"; a node of any other kind writes nothing.  Returns `stream`.
    std::ostream &print(std::ostream &stream) const;

  private:
    ObjectPath(int               kind,
               int               valueKind,
               int               index,
               std::string_view  name,
               const ObjectPath *parent);

    // Writes this node alone.
    void printNode(std::ostream &stream) const;

    int               d_kind;
    int               d_valueKind;
    int               d_index;
    std::string_view  d_name;       // not owned
    const ObjectPath *d_parent_p;   // null at the root
};

// `path.print(stream)`.
std::ostream &operator<<(std::ostream &stream, const ObjectPath &path);

}  // namespace meft

#endif
