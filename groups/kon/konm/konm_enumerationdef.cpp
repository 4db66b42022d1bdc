/*
 * Keeps an enumeration in two maps, name to id and id to name, that describe the same set of
 * pairs. Additions check both maps before touching either, and a failed second insertion takes
 * back the first. Both maps point to one copy of each name, held by the write-once allocator.
 * Renumbering rewrites the two maps together.
 */
#include <konm_enumerationdef.h>

#include <kyrma_allocator.h>

#include <vector>

konm_EnumerationDef::konm_EnumerationDef(konm_Schema      *schema,
                                         int               index,
                                         const char       *name,
                                         kyrma::Allocator *writeOnceAllocator)
: d_schema_p(schema)
, d_index(index)
, d_name_p(name)
, d_allocator_p(writeOnceAllocator)
, d_names(writeOnceAllocator)
, d_ids(writeOnceAllocator)
, d_maxId(k_NO_ID)
{
}

int konm_EnumerationDef::addEnumerator(const char *name, int id)
{
    // Checking first means a refused call copies no text and inserts nothing.
    if (!name || id == k_NO_ID || d_ids.count(id) || d_names.count(name)) {
        return k_NO_ID;
    }
    // The maps store pointers, so they need a copy that outlives the caller's string.
    const char *copy = d_allocator_p->copyText(name);
    IdMap::iterator entry = d_ids.emplace(id, copy).first;
    try {
        d_names.emplace(copy, id);
    }
    catch (...) {
        d_ids.erase(entry);
        throw;
    }
    // d_maxId starts at INT_MIN, so the first accepted id always replaces it, even a negative one.
    if (id > d_maxId) {
        d_maxId = id;
    }
    return id;
}

const char *konm_EnumerationDef::lookupName(int id) const
{
    IdMap::const_iterator entry = d_ids.find(id);
    return entry == d_ids.end() ? nullptr : entry->second;
}

int konm_EnumerationDef::lookupId(const char *name) const
{
    if (!name) {
        return k_NO_ID;
    }
    NameMap::const_iterator entry = d_names.find(name);
    return entry == d_names.end() ? k_NO_ID : entry->second;
}

int konm_EnumerationDef::alphabetize()
{
    // Reuse the id map's nodes: take them all out, give the k-th name in
    // name order the id k, and put them back.  Nothing is allocated in
    // the write-once allocator.
    std::vector<IdMap::node_type> nodes;
    // With the room reserved, push_back cannot fail while the id map is partly emptied.
    nodes.reserve(d_ids.size());
    while (!d_ids.empty()) {
        nodes.push_back(d_ids.extract(d_ids.begin()));
    }
    int k = 0;
    for (NameMap::value_type &entry : d_names) {
        entry.second           = k;
        // Which node is used does not matter, as both key and value are overwritten: names b=7,
        // a=3 become a=0, b=1.
        nodes[k].key()         = k;
        nodes[k].mapped()      = entry.first;
        d_ids.insert(std::move(nodes[k]));
        ++k;
    }
    // An empty enumeration gives -1 here, not k_NO_ID.
    d_maxId = k - 1;
    return d_maxId;
}

void konm_EnumerationDef::removeAll()
{
    d_names.clear();
    d_ids.clear();
}
