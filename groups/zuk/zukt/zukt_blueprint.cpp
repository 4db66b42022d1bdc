/*
 * Maps member names to entries and lets each add replace whatever the name held before. An add
 * copies its arguments, takes an emptied entry from `reset`, then fills it and sets its kind. The
 * map's nodes live in the pool, so the two are swapped together and the map is destroyed first.
 */
#include <zukt_blueprint.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <tuple>
#include <utility>

namespace zukt {

// ---- Entry

Blueprint::Entry::Entry(kyrma::Allocator *allocator)
: d_kind(e_EMPTY)
, d_constant(allocator)
{
}

// Drops all the payloads whatever the kind, so a reused entry keeps nothing of its former member.
void Blueprint::Entry::clear()
{
    d_kind = e_EMPTY;
    d_constant.clear();
    d_getter = nullptr;
    d_setter = nullptr;
    d_method = nullptr;
}

// ---- Blueprint

Blueprint::Blueprint(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_pool(kyrma::ManagedPtrUtil::make<std::pmr::unsynchronized_pool_resource>(
      d_allocator_p, d_allocator_p))
, d_entries(kyrma::ManagedPtrUtil::make<EntryMap>(d_allocator_p,
                                                   d_pool.get()))
, d_name(d_allocator_p)
{
}

// Delegating sets up the pool and map first; it also means the destructor runs if copying the
// entries throws.
Blueprint::Blueprint(const Blueprint &original,
                     kyrma::Allocator *basicAllocator)
: Blueprint(basicAllocator)
{
    d_name = original.d_name;
    copyEntries(original);
}

Blueprint &Blueprint::operator=(const Blueprint &rhs)
{
    if (this != &rhs) {
        // Everything is copied before this blueprint changes, so an exception here leaves it as it
        // was. Using its own allocator lets the swaps exchange storage of the same origin.
        Blueprint copy(rhs, d_allocator_p);
        d_name = copy.d_name;
        // The old map and pool leave together in `copy`, whose destructor releases them in the
        // right order.
        d_entries.swap(copy.d_entries);
        d_pool.swap(copy.d_pool);
    }
    return *this;
}

// The entries go before the pool their nodes come from.
Blueprint::~Blueprint()
{
    d_entries.reset();
    d_pool.reset();
}

void Blueprint::copyEntries(const Blueprint &other)
{
    for (const EntryMap::value_type &entry : *other.d_entries) {
        Entry &copy   = reset(entry.first);
        copy.d_kind   = entry.second.d_kind;
        copy.d_constant.assign(entry.second.d_constant.datum());
        copy.d_getter = entry.second.d_getter;
        copy.d_setter = entry.second.d_setter;
        copy.d_method = entry.second.d_method;
    }
}

Blueprint::Entry &Blueprint::reset(std::string_view name)
{
    EntryMap::iterator found = d_entries->find(name);
    if (found != d_entries->end()) {
        found->second.clear();
        return found->second;
    }
    // An Entry can be neither copied nor moved, so key and entry are built in place inside the
    // node.
    return d_entries
        ->emplace(std::piecewise_construct,
                  std::forward_as_tuple(name),
                  std::forward_as_tuple(d_allocator_p))
        .first->second;
}

void Blueprint::setName(std::string_view name)
{
    d_name.assign(name.data(), name.size());
}

void Blueprint::addMethod(std::string_view name, const NativeFunction &function)
{
    // Copied before `reset`, since `function` may refer to the method of the very entry about to
    // be cleared, as in b.addMethod("x", b.find("x")->method()).
    NativeFunction copy(function);
    Entry         &entry = reset(name);
    entry.d_method.swap(copy);
    entry.d_kind = Entry::e_METHOD;
}

void Blueprint::addAccessorProperty(std::string_view name,
                                    const Getter    &getter,
                                    const Setter    &setter)
{
    // Both are copied first for the same reason: either may belong to the entry being replaced.
    Getter getterCopy(getter);
    Setter setterCopy(setter);
    Entry &entry = reset(name);
    entry.d_getter.swap(getterCopy);
    entry.d_setter.swap(setterCopy);
    entry.d_kind = Entry::e_ACCESSOR;
}

void Blueprint::addConstant(std::string_view name, const kemd::Datum &value)
{
    // The clone is made first: `value` may live in this blueprint.
    kemd::ManagedDatum clone(d_allocator_p);
    clone.assign(value);
    Entry &entry = reset(name);
    entry.d_constant = std::move(clone);
    entry.d_kind     = Entry::e_CONSTANT;
}

void Blueprint::addConstant(std::string_view name, const kemd::Datum *value)
{
    addConstant(name, value ? *value : kemd::Datum::createNull());
}

const Blueprint::Entry *Blueprint::find(std::string_view name) const
{
    EntryMap::const_iterator found = d_entries->find(name);
    return found == d_entries->end() ? nullptr : &found->second;
}

}  // namespace zukt
