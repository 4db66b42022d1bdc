/*
 * Keeps the live bindings at the front of a deque and counts them in `d_count`, so leaving a scope
 * just lowers the count and a later `bind` writes into an entry that is already there. Both prefix
 * lookups try the stack through `findEntry` first and fall back to the predefined table, so a
 * stored binding hides a predefined one.
 */
#include <kofxml_prefixbindings.h>

#include <kofxml_namespaceregistry.h>

#include <kyrma_defaultallocator.h>

namespace kofxml {
namespace {

struct Predefined {
    const char *prefix;
    int         id;
};

const Predefined k_PREDEFINED_PREFIXES[] = {
    {"xml", NamespaceRegistry::e_XML},
    {"xmlns", NamespaceRegistry::e_XMLNS},
    {"xsi", NamespaceRegistry::e_XMLSCHEMA_INSTANCE},
};

const Predefined *findPredefined(std::string_view prefix)
{
    for (const Predefined &entry : k_PREDEFINED_PREFIXES) {
        if (prefix == entry.prefix) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

PrefixBindings::PrefixBindings(NamespaceRegistry *registry,
                               kyrma::Allocator  *basicAllocator)
: d_registry_p(registry)
, d_entries(kyrma::DefaultAllocator::orDefault(basicAllocator))
{}

int PrefixBindings::bind(std::string_view prefix, std::string_view uri)
{
    int id = d_registry_p->lookupOrRegister(uri);
    // The deque grows only when each of its entries is in use; after an unbind the old slot is
    // filled again.
    if (d_count == int(d_entries.size())) {
        d_entries.push_back(Entry{std::pmr::string(d_entries.get_allocator()),
                                  -1});
    }
    Entry &entry = d_entries[std::size_t(d_count)];
    entry.prefix.assign(prefix);
    entry.namespaceId = id;
    ++d_count;
    return id;
}

int PrefixBindings::findEntry(std::string_view prefix) const
{
    for (int i = d_count - 1; i >= 0; --i) {
        if (d_entries[std::size_t(i)].prefix == prefix) {
            return i;
        }
    }
    return -1;
}

int PrefixBindings::lookupNamespaceId(std::string_view prefix) const
{
    int index = findEntry(prefix);
    // An entry bound to -1 ends the search here too, which is how an empty URI hides an outer or
    // predefined binding.
    if (index >= 0) {
        return d_entries[std::size_t(index)].namespaceId;
    }
    const Predefined *predefined = findPredefined(prefix);
    return predefined ? predefined->id : -1;
}

const char *PrefixBindings::canonicalPrefix(std::string_view prefix) const
{
    int index = findEntry(prefix);
    if (index >= 0) {
        return d_entries[std::size_t(index)].prefix.c_str();
    }
    const Predefined *predefined = findPredefined(prefix);
    return predefined ? predefined->prefix : "";
}

const char *PrefixBindings::namespaceUri(int id) const
{
    return d_registry_p->lookup(id);
}

void PrefixBindings::unbind(int count)
{
    // A negative count removes nothing and a count past the total empties the stack: with 3
    // bindings, 1 leaves 2, 5 leaves 0 and -1 leaves 3.
    d_count = count >= d_count ? 0 : d_count - (count > 0 ? count : 0);
}

}  // namespace kofxml
