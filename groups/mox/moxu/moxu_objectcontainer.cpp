/*
 * Registers objects through shared proxies in two tables, by name and by type, and keeps the owned
 * ones also in `d_order`, the order of addition. That order drives the life cycle: objects start
 * from front to back, and stop and are destroyed from back to front, so a later object can depend
 * on earlier ones. `d_numStarted` marks how much of the front of `d_order` is started. Lookups try
 * this container first and then its parent.
 */
#include <moxu_objectcontainer.h>

#include <kivl_log.h>
#include <kivl_severity.h>

#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <string>

KIVL_LOG_SET_CATEGORY("MOXU.OBJECTCONTAINER");

namespace moxu {

// ---------------------------------------------------------------------------
// ObjectContainerObjectProxyBase
// ---------------------------------------------------------------------------

ObjectContainerObjectProxyBase::ObjectContainerObjectProxyBase(
                                              std::string_view      name,
                                              const std::type_info &type,
                                              kyrma::Allocator     *allocator)
: d_names(kyrma::DefaultAllocator::orDefault(allocator))
, d_index(-1)
, d_type(type)
{
    // The index stays at -1 until `ObjectContainer::add` gives the proxy a place in `d_order`.
    d_names.emplace_back(name);
}

ObjectContainerObjectProxyBase::~ObjectContainerObjectProxyBase() = default;

void ObjectContainerObjectProxyBase::addName(std::string_view name)
{
    d_names.emplace_back(name);
}

// ---------------------------------------------------------------------------
// ObjectContainer
// ---------------------------------------------------------------------------

ObjectContainer::ObjectContainer(kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_errorReporting(true)
, d_order(d_allocator_p)
, d_numStarted(0)
, d_names(d_allocator_p)
, d_types(d_allocator_p)
, d_parent_p(nullptr)
, d_addedSeverity(kivl_Severity::e_DEBUG)
, d_destroyingSeverity(kivl_Severity::e_DEBUG)
, d_startingSeverity(kivl_Severity::e_DEBUG)
, d_stoppingSeverity(kivl_Severity::e_DEBUG)
{
    d_names.max_load_factor(1.0f);
    d_types.max_load_factor(1.0f);
}

ObjectContainer::~ObjectContainer()
{
    // Must come first: it finds the stop functions through `d_order`, which `destroyAll` empties
    // without calling them.
    stopAll();
    destroyAll();
}

// The flags choose how far an entry goes. A plain add enters both tables and `d_order`; `notOwned`
// leaves out `d_order`, so this container neither starts, stops nor destroys the object; `quiet`
// enters the tables only, with no log record and no check for an existing name.
void ObjectContainer::add(std::string_view name,
                          const ProxyPtr  &proxy,
                          bool             quiet,
                          bool             notOwned)
{
    if (!quiet) {
        [[maybe_unused]] const int numExisting = numNamed(name);
        KYRS_ASSERT(numExisting == 0);
    }
    // Everything that can fail to allocate happens before the first
    // insertion, so that a failed add leaves no half-registered entry.
    NameTable::iterator named = d_names.find(name);
    if (named == d_names.end()) {
        named = d_names.emplace(std::pmr::string(name, d_allocator_p),
                                Entries(d_allocator_p)).first;
    }
    // If a later step fails, an empty list may stay in either table. The lookups therefore treat
    // an empty list like a missing one.
    Entries &typed = d_types.try_emplace(proxy->type(), Entries(d_allocator_p))
                         .first->second;
    const bool ordered = !quiet && !notOwned;
    // With room reserved in each list, the insertions below need no further allocation.
    named->second.reserve(named->second.size() + 1);
    typed.reserve(typed.size() + 1);
    if (ordered) {
        d_order.reserve(d_order.size() + 1);
    }
    named->second.push_back(proxy);
    typed.push_back(proxy);
    if (quiet) {
        return;
    }
    if (!notOwned) {
        d_order.push_back(proxy);
        // The index is the proxy's position in `d_order`: 0 for the first owned object.
        proxy->setIndex(int(d_order.size()) - 1);
    }
    KIVL_LOGF(d_addedSeverity, "Added '%.*s'", int(name.size()), name.data());
}

// Looks only in `other` itself, not in its parent, and takes the first entry under the name. Both
// containers then share one proxy, but starting, stopping and destroying stay with `other`; once
// it has destroyed the object, the entry here refers to a proxy that has been reset.
int ObjectContainer::importObject(const ObjectContainer &other,
                                  std::string_view       name,
                                  std::string_view       alias)
{
    NameTable::const_iterator named = other.d_names.find(name);
    if (named == other.d_names.end() || named->second.empty()) {
        KIVL_LOGF_ERROR("Cannot import '%.*s': no such object",
                        int(name.size()), name.data());
        return -1;
    }
    // The name used here must be new to this container, as this add is not quiet.
    add(alias.empty() ? name : alias, named->second.front(), false, true);
    return 0;
}

int ObjectContainer::startAll()
{
    const int size = int(d_order.size());
    // Goes on from where the last call ended, so a repeated call starts only objects added since.
    for (int i = d_numStarted; i < size; ++i) {
        ObjectContainerObjectProxyBase &proxy = *d_order[std::size_t(i)];
        if (proxy.startFunction()) {
            const std::string_view name = proxy.name();
            KIVL_LOGF(d_startingSeverity, "Starting '%.*s'...",
                      int(name.size()), name.data());
            const int rc = proxy.startFunction()();
            if (rc != 0) {
                KIVL_LOGF_ERROR("'%.*s' failed to start.  Ret: %d",
                                int(name.size()), name.data(), rc);
                // The failed object isn't counted yet, so its own stop function is not run. If the
                // third of three objects fails, `d_numStarted` is 2: indexes 1 and 0 are stopped,
                // in that order, and the result is -1 whatever the object returned.
                stopAll();
                return -1;
            }
        }
        // Objects without a start function count too, so that their stop function, if they have
        // one, still runs.
        d_numStarted = i + 1;
    }
    return 0;
}

void ObjectContainer::stopAll()
{
    while (d_numStarted > 0) {
        // `d_numStarted` is a count, so the last started object sits one below it.
        ObjectContainerObjectProxyBase &proxy =
                                     *d_order[std::size_t(d_numStarted - 1)];
        if (proxy.stopFunction()) {
            const std::string_view name = proxy.name();
            KIVL_LOGF(d_stoppingSeverity, "Stopping '%.*s'...",
                      int(name.size()), name.data());
            proxy.stopFunction()();
        }
        --d_numStarted;
    }
}

void ObjectContainer::destroyAll()
{
    // The tables go first, so a lookup made while the objects are being destroyed no longer finds
    // entries of this container.
    d_names.clear();
    d_types.clear();
    while (!d_order.empty()) {
        ObjectContainerObjectProxyBase &proxy = *d_order.back();
        const std::string_view name = proxy.name();
        KIVL_LOGF(d_destroyingSeverity, "Destroying '%.*s'...",
                  int(name.size()), name.data());
        // An explicit reset is needed because a container that imported the proxy may still hold
        // it, so dropping the pointer from `d_order` need not end the object. The log record comes
        // before it, while the object still exists.
        proxy.reset();
        d_order.pop_back();
    }
    d_numStarted = 0;
}

void ObjectContainer::reportError() const
{
    // The stack trace of the caller joins this record once the process has
    // a stack-trace facility.
    KIVL_LOGF_ERROR("ObjectContainer Error:\n");
}

void ObjectContainer::notFound() const
{
    // The setting silences only the log record; the assertion below doesn't depend on it.
    if (d_errorReporting) {
        reportError();
    }
    KYRS_ASSERT(false && "Object not found.");
}

// Matches the exact registered type, so asking for a base class doesn't find an object registered
// as a derived one. An entry here hides the parent's, and the parent is asked only when this
// container has none.
ObjectContainerObjectProxyBase *ObjectContainer::findProxy(
                                          const std::type_info &type) const
{
    TypeTable::const_iterator found = d_types.find(std::type_index(type));
    if (found == d_types.end() || found->second.empty()) {
        return d_parent_p ? d_parent_p->findProxy(type) : nullptr;
    }
    const bool unique = found->second.size() == 1;
    // A type alone can't choose between several objects; those need the overload that also takes a
    // name.
    if (!unique) {
        if (d_errorReporting) {
            reportError();
        }
        KYRS_ASSERT(unique);
    }
    return found->second.front().get();
}

ObjectContainerObjectProxyBase *ObjectContainer::findProxy(
                                          const std::type_info &type,
                                          std::string_view      name) const
{
    NameTable::const_iterator found = d_names.find(name);
    if (found != d_names.end()) {
        const std::type_index wanted(type);
        // One name can cover several types, since quiet adds skip the name check. The first entry
        // of the exact type wins; a name present only with other types counts as not found here,
        // and the search moves on to the parent.
        for (const ProxyPtr &proxy : found->second) {
            if (proxy->type() == wanted) {
                return proxy.get();
            }
        }
    }
    return d_parent_p ? d_parent_p->findProxy(type, name) : nullptr;
}

// Counts this container's entries only, so `add` accepts a name that the parent already uses, and
// the new entry then hides the parent's for the same type.
int ObjectContainer::numNamed(std::string_view name) const
{
    NameTable::const_iterator found = d_names.find(name);
    return found == d_names.end() ? 0 : int(found->second.size());
}

}  // namespace moxu
