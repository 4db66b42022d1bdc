#ifndef INCLUDED_MEFT_OBJECTPATH
#define INCLUDED_MEFT_OBJECTPATH

// Where inside a script value a converted value was reached, for conversion
// error texts ("... from <root>.loaders[2].path").  A path is a chain of
// elements from the innermost one up to a root: a root names the whole
// value, an index element an array element, a name element a named member,
// an elided element a step that is not spelled out (printed "(...)", the
// result of a call for example).  Conversions build elements as automatic
// objects while they descend, each pointing at its parent; nothing is
// allocated until an error needs to keep a path, and then it keeps a
// `clone` of the chain.
//
// Two roots exist for the whole process from static initialisation on:
// `processRoot()`, named "<root>", which an index, name or elided element
// gets as its parent when it is built without one, and `argumentsRoot()`,
// named "arguments", under which call arguments can be named.
//
// Requires: a parent, and the characters of a name (which no element owns,
// nor any clone), outlive the element.  Thread safety: immutable after
// construction; any number of threads may print one chain.
//
//   meft::ObjectPath list("list", nullptr), third(2, &list), a("a", &third);
//   a.print(std::cout);                          // <root>.list[2].a
//   meft::ObjectPath *kept = a.clone(allocator); // freed by deleteClone

#include <iosfwd>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace meft {

class ObjectPath {
  public:
    // The kind of an element.  `e_PROPERTY` is the name element and
    // `e_CALL` the elided one.
    enum Kind {
        e_ROOT     = 0,
        e_INDEX    = 1,
        e_PROPERTY = 2,
        e_CALL     = 3,
        e_NAME     = e_PROPERTY,
        e_ELIDED   = e_CALL
    };

    // Which value an element holds (the value discriminator).
    enum ValueKind { e_NO_VALUE = 0, e_INDEX_VALUE = 1, e_NAME_VALUE = 2 };

    // The process-wide root named "<root>": the parent of an element built
    // without one, and what a missing path stands for.
    static const ObjectPath *processRoot();

    // The process-wide root named "arguments".
    static const ObjectPath *argumentsRoot();

    // A root named `name`; it has no parent.
    constexpr explicit ObjectPath(std::string_view name)
    : d_kind(e_ROOT)
    , d_valueKind(e_NAME_VALUE)
    , d_index(0)
    , d_name(name)
    , d_parent_p(nullptr)
    {}

    // The member `name` of the value at `parent` (null: the process root).
    ObjectPath(std::string_view name, const ObjectPath *parent);
    ObjectPath(const char *name, const ObjectPath *parent)
    : ObjectPath(std::string_view(name), parent)
    {}

    // Element `index` of the array at `parent` (null: the process root).
    ObjectPath(int index, const ObjectPath *parent);

    // The same two elements with the parent first.
    ObjectPath(const ObjectPath *parent, std::string_view name)
    : ObjectPath(name, parent)
    {}
    ObjectPath(const ObjectPath *parent, const char *name)
    : ObjectPath(std::string_view(name), parent)
    {}
    ObjectPath(const ObjectPath *parent, int index)
    : ObjectPath(index, parent)
    {}

    // An elided element under `parent` (null: the process root).
    static ObjectPath makeCall(const ObjectPath *parent);

    // Resets the value discriminator to "no value"; frees nothing.
    constexpr ~ObjectPath() { d_valueKind = e_NO_VALUE; }

    int               kind() const { return d_kind; }
    int               valueKind() const { return d_valueKind; }
    int               index() const { return d_index; }
    std::string_view  name() const { return d_name; }
    const ObjectPath *parent() const { return d_parent_p; }

    // A copy of the whole chain in `allocator` (null: the default
    // allocator), parent first, one allocation per element: the same kinds,
    // discriminators and values, names referring to the same characters as
    // this chain's.  Returns null, having freed what it had copied, when the
    // allocator returns null; an exception of the allocator propagates the
    // same way.  The caller frees the copy with `deleteClone`.
    ObjectPath *clone(kyrma::Allocator *allocator) const;

    // As `clone`, with each name's characters copied into its element's own
    // block, so the copy also outlives the storage of the chain's names
    // (an error kept after the conversion that read them has ended).
    ObjectPath *cloneWithNames(kyrma::Allocator *allocator) const;

    // Frees every element of a chain made by `clone` or `cloneWithNames`
    // with the same allocator; null is ignored.
    static void deleteClone(ObjectPath *clone, kyrma::Allocator *allocator);

    // Writes the chain from the root outward: a root as its name, an index
    // as "[" index "]" in decimal, a name as "." name, an elided element as
    // "(...)"; an element of any other kind writes nothing, nor does the
    // chain above it.  `level` and `spacesPerLevel` produce no indentation.
    // Returns `stream`.
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const;

  private:
    ObjectPath(int               kind,
               int               valueKind,
               int               index,
               std::string_view  name,
               const ObjectPath *parent);

    // Writes this element alone.
    void printNode(std::ostream &stream) const;

    // The copy of `clone`, the names copied when `copyNames` is true.
    ObjectPath *cloneChain(kyrma::Allocator *allocator, bool copyNames) const;

    int               d_kind;
    int               d_valueKind;
    int               d_index;
    std::string_view  d_name;       // not owned
    const ObjectPath *d_parent_p;   // null only at a root
};

// `path.print(stream)`.
std::ostream &operator<<(std::ostream &stream, const ObjectPath &path);

}  // namespace meft

#endif
