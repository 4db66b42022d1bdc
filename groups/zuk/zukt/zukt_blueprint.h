#ifndef INCLUDED_ZUKT_BLUEPRINT
#define INCLUDED_ZUKT_BLUEPRINT

// The description of a native class as scripts see it: the class name the
// engine shows for its constructor ("Native$" + name) and its named
// members, each a constant, an accessor property (optional getter and
// setter) or a method.  The class's own blueprint function (a plain
// function taking a `zukt::Blueprint *`) fills one; the engine turns it
// into a script prototype once per class and keeps its own copy.
//
// Entries are kept in byte-wise order of their names (a name sorts before
// every longer name that begins with it), which is the order in which the
// engine builds the prototype.  A later add with the same name replaces
// the earlier member whatever its kind.  Constants are deep clones made
// with the blueprint's allocator; the blueprint never takes over the
// caller's value.  The map's nodes come from a pool owned by the
// blueprint.
//
// Requires: nothing beyond the types' contracts.  Thread safety: a value;
// one thread at a time.
//
//   void Widget::blueprint(zukt::Blueprint *b)
//   {   b->setName("Widget"); b->addMethod("resize", &Widget::resizeImpl);
//       b->addConstant("MAX", kemd::Datum::createInteger(8));   }

#include <zukt_nativefunction.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <functional>
#include <map>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}
namespace zukp {
class ScriptObject;
}

namespace zukt {

class CallContext;

class Blueprint {
  public:
    // An accessor's getter: (script object, call context) -> value.
    typedef std::function<kemd::Datum(zukp::ScriptObject *, CallContext *)>
        Getter;

    // An accessor's setter: (script object, call context, new value).
    typedef std::function<void(zukp::ScriptObject *,
                               CallContext *,
                               const kemd::Datum &)>
        Setter;

    // A member of the class.
    class Entry {
      public:
        enum Kind { e_EMPTY = 0, e_CONSTANT = 1, e_ACCESSOR = 2, e_METHOD = 3 };

        // An empty entry whose constant uses `allocator`.
        explicit Entry(kyrma::Allocator *allocator);

        Entry(const Entry &)            = delete;
        Entry &operator=(const Entry &) = delete;

        int                         kind() const { return d_kind; }
        const kemd::Datum          &constant() const
        {
            return d_constant.datum();
        }
        const Getter               &getter() const { return d_getter; }
        const Setter               &setter() const { return d_setter; }
        const NativeFunction       &method() const { return d_method; }
        kyrma::Allocator           *allocator() const
        {
            return d_constant.allocator();
        }

      private:
        friend class Blueprint;

        // Destroys what the entry holds and leaves it empty.
        void clear();

        int                d_kind;
        kemd::ManagedDatum d_constant;
        Getter             d_getter;
        Setter             d_setter;
        NativeFunction     d_method;
    };

    // The map of entries, by byte-wise name order.
    typedef std::pmr::map<std::pmr::string, Entry, std::less<>> EntryMap;

    // The class's blueprint function.
    typedef void (*Function)(Blueprint *blueprint);

    // An empty blueprint with no name; memory from `basicAllocator` (null:
    // the default allocator).
    explicit Blueprint(kyrma::Allocator *basicAllocator = nullptr);

    // A copy of `original` (name and entries; constants cloned, functions
    // copied) in `basicAllocator` (null: the default allocator).
    Blueprint(const Blueprint &original,
              kyrma::Allocator *basicAllocator = nullptr);

    // Replaces this blueprint's name and entries with copies of `rhs`'s.
    Blueprint &operator=(const Blueprint &rhs);

    ~Blueprint();

    // Sets the class name.
    void setName(std::string_view name);

    // The member `name` becomes the method `function`.
    void addMethod(std::string_view name, const NativeFunction &function);

    // The member `name` becomes an accessor property; an empty getter or
    // setter means none.
    void addAccessorProperty(std::string_view name,
                             const Getter    &getter,
                             const Setter    &setter = Setter());

    // The member `name` becomes a constant holding a deep clone of
    // `value` (of `*value`; null is the nil value).
    void addConstant(std::string_view name, const kemd::Datum &value);
    void addConstant(std::string_view name, const kemd::Datum *value);

    // The class name.
    std::string_view name() const { return d_name; }

    // The entries, in name order.
    const EntryMap &entries() const { return *d_entries; }

    // The entry `name`, or null.
    const Entry *find(std::string_view name) const;

    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    // The entry `name`, inserted empty when missing, else cleared.
    Entry &reset(std::string_view name);

    // Copies `other`'s entries into this (empty) blueprint.
    void copyEntries(const Blueprint &other);

    kyrma::Allocator                                  *d_allocator_p;
    kyrma::ManagedPtr<std::pmr::unsynchronized_pool_resource> d_pool;
    kyrma::ManagedPtr<EntryMap>                        d_entries;
    std::pmr::string                                   d_name;
};

}  // namespace zukt

#endif
