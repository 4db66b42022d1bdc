#ifndef INCLUDED_MOXU_OBJECTCONTAINER
#define INCLUDED_MOXU_OBJECTCONTAINER

// The registry in which a module assembles its service objects: each object
// is registered under a name and under its type, is found again by type or
// by name and type, and is started, stopped and destroyed in a fixed order
// (started in order of addition, stopped and destroyed in reverse).
//
// Objects are held through proxies.  `ObjectContainerObjectProxyBase` holds
// what the container needs (names, start-order position, start and stop
// functions, type identity); `ObjectContainerObjectProxy<T>` adds the
// service as a `std::shared_ptr<T>`, which is
// - a copy of the caller's shared pointer when the service is co-owned;
// - a shared pointer without owner when the service is lent (a managed
//   pointer whose deleter function is null): the container never ends it;
// - an owning shared pointer that runs the managed pointer's deleter when
//   the last reference goes, for any other managed pointer.
// The proxy and its reference counts live in one block from the
// container's allocator.
//
// Lookups: by type, the entries of exactly that type (compared as type
// identities, never by address); more than one raises the contract
// violation "unique" and yields the first registered.  By name and type,
// the first entry of the name whose type matches.  A lookup that finds
// nothing asks the parent container, if any.  The `get`/`getObject` forms
// are required lookups: an empty result reports ("ObjectContainer Error:"
// at ERROR) and raises false && "Object not found.", then yields empty.
//
// An alias (`registerAs`, or `add` with `quiet`) is findable by name and
// type but takes no place in the start order and logs no "Added" record.
// An import (`importObject`) is findable here but started, stopped and
// destroyed only by its own container.
//
// Logs to the category "MOXU.OBJECTCONTAINER".  Thread safety: none; one
// thread (the script thread of the owning application) at a time.
// Reference counts change atomically, so a co-owned service may be shared
// with other threads.
//
//   moxu::ObjectContainer container(allocator);
//   container.addObject<Dispatcher>("dispatcher", dispatcher)
//            .registerAs<EventDispatcher>();
//   kyrma::ManagedPtr<EventDispatcher> d =
//                                 container.getObject<EventDispatcher>();

#include <kyrma_managedptr.h>
#include <kyrma_sharedptrutil.h>

#include <functional>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace moxu {

class ObjectContainer;

class ObjectContainerObjectProxyBase {
  public:
    // The start function: 0 means started.  The stop function.
    typedef std::function<int()>  StartFunction;
    typedef std::function<void()> StopFunction;

    // A proxy named `name` of an object of type `type`, not in the start
    // order (index -1), without start and stop functions.
    ObjectContainerObjectProxyBase(std::string_view      name,
                                   const std::type_info &type,
                                   kyrma::Allocator     *allocator = nullptr);
    ObjectContainerObjectProxyBase(const ObjectContainerObjectProxyBase &)
                                                                    = delete;
    ObjectContainerObjectProxyBase &operator=(
                              const ObjectContainerObjectProxyBase &) = delete;

    virtual ~ObjectContainerObjectProxyBase();

    // Drops the proxy's reference to its object.
    virtual void reset() = 0;

    // The names: the first is the one given at construction.
    const std::pmr::vector<std::pmr::string> &names() const
    {
        return d_names;
    }
    std::string_view name() const { return d_names.front(); }
    void             addName(std::string_view name);

    // The position in the start order, -1 when not in it.
    int  index() const { return d_index; }
    void setIndex(int index) { d_index = index; }

    const StartFunction &startFunction() const { return d_start; }
    const StopFunction  &stopFunction() const { return d_stop; }
    void setStartFunction(StartFunction function)
    {
        d_start = std::move(function);
    }
    void setStopFunction(StopFunction function)
    {
        d_stop = std::move(function);
    }

    // The identity of the held object's type.
    std::type_index type() const { return d_type; }

  private:
    std::pmr::vector<std::pmr::string> d_names;
    int                                d_index;
    StartFunction                      d_start;
    StopFunction                       d_stop;
    std::type_index                    d_type;
};

template <class TYPE>
class ObjectContainerObjectProxy : public ObjectContainerObjectProxyBase {
  public:
    // A proxy of `object` (empty for a null service) named `name`, held by
    // `container`.
    ObjectContainerObjectProxy(std::string_view      name,
                               std::shared_ptr<TYPE> object,
                               ObjectContainer      *container,
                               kyrma::Allocator     *allocator)
    : ObjectContainerObjectProxyBase(name, typeid(TYPE), allocator)
    , d_object(std::move(object))
    , d_container_p(container)
    {}

    // Forgets the object; it ends only if that was its last owner.
    void reset() override { d_object.reset(); }

    const std::shared_ptr<TYPE> &object() const { return d_object; }
    ObjectContainer             *container() const { return d_container_p; }

    // Registers the same object a second time, as an alias of type BASE
    // under each of this proxy's names.  Returns this proxy.
    template <class BASE>
    ObjectContainerObjectProxy &registerAs();

  private:
    std::shared_ptr<TYPE> d_object;
    ObjectContainer      *d_container_p;  // not owned
};

class ObjectContainer {
  public:
    typedef std::shared_ptr<ObjectContainerObjectProxyBase> ProxyPtr;

    // An empty container, reporting errors, without parent, logging its
    // progress at DEBUG; memory from `allocator` (null: the default).
    explicit ObjectContainer(kyrma::Allocator *allocator = nullptr);
    ObjectContainer(const ObjectContainer &)            = delete;
    ObjectContainer &operator=(const ObjectContainer &) = delete;

    // `stopAll`, then `destroyAll`.
    ~ObjectContainer();

    // Registers `proxy` under `name`.  Unless `quiet`, the name must be
    // free (contract "numExisting == 0"), the proxy goes to the end of the
    // start order unless `notOwned`, and "Added '<name>'" is logged.
    void add(std::string_view name,
             const ProxyPtr  &proxy,
             bool             quiet    = false,
             bool             notOwned = false);

    // Makes the first entry named `name` of `other` findable here under
    // `alias` (empty: `name`), without ownership.  Returns 0, or -1 (with
    // an ERROR record) when `other` holds no such name.
    int importObject(const ObjectContainer &other,
                     std::string_view       name,
                     std::string_view       alias = std::string_view());

    // Starts the entries not yet started, in order; on the first failure
    // logs it, stops the started ones and returns -1.  0 when all started.
    int startAll();

    // Stops the started entries in reverse order.
    void stopAll();

    // Forgets every entry; resets the owned proxies in reverse order.
    void destroyAll();

    // Logs "ObjectContainer Error:\n" at ERROR.
    void reportError() const;

    // Typed registration: a proxy of `object` (see the class comment for
    // how it is held) added as an ordinary entry.  Allocation failure
    // propagates, releasing what was built (an owned object is ended).
    template <class TYPE>
    ObjectContainerObjectProxy<TYPE> &addObject(std::string_view        name,
                                                kyrma::ManagedPtr<TYPE> object);
    template <class TYPE>
    ObjectContainerObjectProxy<TYPE> &addObject(
                                       std::string_view             name,
                                       const std::shared_ptr<TYPE> &object);

    // Quiet searches: the object (possibly empty).
    template <class TYPE>
    std::shared_ptr<TYPE> findByType() const;
    template <class TYPE>
    std::shared_ptr<TYPE> findByName(std::string_view name) const;

    // Required searches: an empty result reports and raises
    // false && "Object not found.".
    template <class TYPE>
    std::shared_ptr<TYPE> get() const;
    template <class TYPE>
    std::shared_ptr<TYPE> get(std::string_view name) const;

    // The same searches as managed pointers: one more reference on a
    // co-owned or owned object, a lent pointer to a lent one, or empty.
    template <class TYPE>
    kyrma::ManagedPtr<TYPE> getObject() const;
    template <class TYPE>
    kyrma::ManagedPtr<TYPE> getObject(std::string_view name) const;
    template <class TYPE>
    kyrma::ManagedPtr<TYPE> lookupObject() const;
    template <class TYPE>
    kyrma::ManagedPtr<TYPE> lookupObject(std::string_view name) const;

    // Untyped searches: the proxy found (null when none), with the same
    // rules ("unique" for several entries of the type).
    ObjectContainerObjectProxyBase *findProxy(const std::type_info &type) const;
    ObjectContainerObjectProxyBase *findProxy(const std::type_info &type,
                                              std::string_view name) const;

    // Whether failed lookups report; true at construction.
    bool errorReporting() const { return d_errorReporting; }
    void setErrorReporting(bool value) { d_errorReporting = value; }

    // The container asked when a lookup finds nothing here.
    ObjectContainer *parent() const { return d_parent_p; }
    void             setParent(ObjectContainer *parent) { d_parent_p = parent; }

    // Severities of the progress records.
    void setAddedSeverity(int severity) { d_addedSeverity = severity; }
    void setDestroyingSeverity(int severity)
    {
        d_destroyingSeverity = severity;
    }
    void setStartingSeverity(int severity) { d_startingSeverity = severity; }
    void setStoppingSeverity(int severity) { d_stoppingSeverity = severity; }

    // Entries in the start order, the number started, and the name-table
    // entries under `name`.
    int numOrdered() const { return int(d_order.size()); }
    int numStarted() const { return d_numStarted; }
    int numNamed(std::string_view name) const;

    // Whether this container itself (not its parent) holds an entry,
    // imports and aliases included, under exactly `name`.
    bool has(std::string_view name) const { return numNamed(name) > 0; }

    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    template <class>
    friend class ObjectContainerObjectProxy;

    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const
        {
            return std::hash<std::string_view>()(name);
        }
    };
    struct NameEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const
        {
            return a == b;
        }
    };
    typedef std::pmr::vector<ProxyPtr> Entries;
    typedef std::pmr::unordered_map<std::pmr::string, Entries, NameHash,
                                    NameEqual>
        NameTable;
    typedef std::pmr::unordered_map<std::type_index, Entries> TypeTable;

    // Raises the not-found contract after reporting.
    void notFound() const;

    // The proxy's object as a managed pointer (see `getObject`).
    template <class TYPE>
    kyrma::ManagedPtr<TYPE> toManaged(const std::shared_ptr<TYPE> &object)
                                                                       const
    {
        return kyrma::SharedPtrUtil::toManaged(object, d_allocator_p);
    }

    // Builds the proxy of `object` in one block and adds it.
    template <class TYPE>
    std::shared_ptr<ObjectContainerObjectProxy<TYPE>> addProxyOf(
                                                 std::string_view      name,
                                                 std::shared_ptr<TYPE> object,
                                                 bool                  alias);

    kyrma::Allocator *d_allocator_p;
    bool              d_errorReporting;
    Entries           d_order;
    int               d_numStarted;
    NameTable         d_names;
    TypeTable         d_types;
    ObjectContainer  *d_parent_p;
    int               d_addedSeverity;
    int               d_destroyingSeverity;
    int               d_startingSeverity;
    int               d_stoppingSeverity;
};

// ============================================================================
//                            TEMPLATE DEFINITIONS
// ============================================================================

template <class TYPE>
template <class BASE>
ObjectContainerObjectProxy<TYPE> &ObjectContainerObjectProxy<TYPE>::registerAs()
{
    std::shared_ptr<BASE> base = d_object;
    ObjectContainer::ProxyPtr alias =
        d_container_p->template addProxyOf<BASE>(name(), std::move(base),
                                                 true);
    const std::pmr::vector<std::pmr::string> &all = names();
    for (std::size_t i = 1; i < all.size(); ++i) {
        d_container_p->add(all[i], alias, true);
    }
    return *this;
}

template <class TYPE>
std::shared_ptr<ObjectContainerObjectProxy<TYPE>> ObjectContainer::addProxyOf(
                                                std::string_view      name,
                                                std::shared_ptr<TYPE> object,
                                                bool                  alias)
{
    std::shared_ptr<ObjectContainerObjectProxy<TYPE>> proxy =
        std::allocate_shared<ObjectContainerObjectProxy<TYPE>>(
            std::pmr::polymorphic_allocator<char>(d_allocator_p), name,
            std::move(object), this, d_allocator_p);
    add(name, proxy, alias, false);
    return proxy;
}

template <class TYPE>
ObjectContainerObjectProxy<TYPE> &ObjectContainer::addObject(
                                              std::string_view        name,
                                              kyrma::ManagedPtr<TYPE> object)
{
    return *addProxyOf<TYPE>(
        name, kyrma::SharedPtrUtil::toShared(std::move(object), d_allocator_p),
        false);
}

template <class TYPE>
ObjectContainerObjectProxy<TYPE> &ObjectContainer::addObject(
                                          std::string_view             name,
                                          const std::shared_ptr<TYPE> &object)
{
    return *addProxyOf<TYPE>(name, object, false);
}

template <class TYPE>
std::shared_ptr<TYPE> ObjectContainer::findByType() const
{
    ObjectContainerObjectProxyBase *proxy = findProxy(typeid(TYPE));
    return proxy
               ? static_cast<ObjectContainerObjectProxy<TYPE> *>(proxy)->object()
               : std::shared_ptr<TYPE>();
}

template <class TYPE>
std::shared_ptr<TYPE> ObjectContainer::findByName(std::string_view name) const
{
    ObjectContainerObjectProxyBase *proxy = findProxy(typeid(TYPE), name);
    return proxy
               ? static_cast<ObjectContainerObjectProxy<TYPE> *>(proxy)->object()
               : std::shared_ptr<TYPE>();
}

template <class TYPE>
std::shared_ptr<TYPE> ObjectContainer::get() const
{
    std::shared_ptr<TYPE> result = findByType<TYPE>();
    if (!result) {
        notFound();
    }
    return result;
}

template <class TYPE>
std::shared_ptr<TYPE> ObjectContainer::get(std::string_view name) const
{
    std::shared_ptr<TYPE> result = findByName<TYPE>(name);
    if (!result) {
        notFound();
    }
    return result;
}

template <class TYPE>
kyrma::ManagedPtr<TYPE> ObjectContainer::getObject() const
{
    return toManaged(get<TYPE>());
}

template <class TYPE>
kyrma::ManagedPtr<TYPE> ObjectContainer::getObject(std::string_view name) const
{
    return toManaged(get<TYPE>(name));
}

template <class TYPE>
kyrma::ManagedPtr<TYPE> ObjectContainer::lookupObject() const
{
    return toManaged(findByType<TYPE>());
}

template <class TYPE>
kyrma::ManagedPtr<TYPE> ObjectContainer::lookupObject(
                                                 std::string_view name) const
{
    return toManaged(findByName<TYPE>(name));
}

}  // namespace moxu

#endif
