#ifndef INCLUDED_KONM_ENUMERATIONDEF
#define INCLUDED_KONM_ENUMERATIONDEF

// An enumeration of a konm_Schema: enumerators with unique names and
// unique ids, looked up either way.  It constrains INT fields (which then
// hold enumerator ids), STRING fields (enumerator names) and their arrays.
// Names are copied into the schema's write-once allocator; names compare
// byte by byte as unsigned characters.  The id -2147483648 is never an
// enumerator id: it is the unset INT.
//
// Thread safety: built by one thread; read by any number once built.
//
//   konm_EnumerationDef *colour = schema.createEnumeration("Colour");
//   colour->addEnumerator("RED", 1);
//   int red = colour->lookupId("RED");   // 1

#include <climits>
#include <cstring>
#include <map>
#include <memory_resource>

namespace kyrma { class Allocator; }

class konm_Schema;

class konm_EnumerationDef {
  public:
    static constexpr int k_NO_ID = INT_MIN;

    struct NameLess {
        bool operator()(const char *lhs, const char *rhs) const
        {
            return std::strcmp(lhs, rhs) < 0;   // unsigned char order
        }
    };
    typedef std::pmr::map<const char *, int, NameLess> NameMap;
    typedef std::pmr::map<int, const char *>           IdMap;

    // An empty enumeration at `index` of `schema`, named `name` (kept, may
    // be null); names and maps in `writeOnceAllocator`.
    konm_EnumerationDef(konm_Schema      *schema,
                        int               index,
                        const char       *name,
                        kyrma::Allocator *writeOnceAllocator);

    konm_EnumerationDef(const konm_EnumerationDef &) = delete;
    konm_EnumerationDef &operator=(const konm_EnumerationDef &) = delete;

    // Adds the enumerator `name` with `id` and returns `id`; returns
    // -2147483648 and changes nothing when `name` is null, `id` is
    // -2147483648, or the name or the id is already present.
    int addEnumerator(const char *name, int id);

    // The name of enumerator `id`, or null.
    const char *lookupName(int id) const;

    // The id of enumerator `name`, or -2147483648 when absent or null.
    int lookupId(const char *name) const;

    // Renumbers the enumerators 0 .. count-1 in the byte order of their
    // names; returns the new maximum id (count - 1).
    int alphabetize();

    // Empties both maps.
    void removeAll();

    int maxId() const { return d_maxId; }
    int numEnumerators() const { return int(d_ids.size()); }
    const char *enumerationName() const { return d_name_p; }
    int enumerationIndex() const { return d_index; }
    const konm_Schema *schema() const { return d_schema_p; }

    // The enumerators by name and by id.
    const NameMap &names() const { return d_names; }
    const IdMap &ids() const { return d_ids; }

  private:
    konm_Schema      *d_schema_p;
    int               d_index;
    const char       *d_name_p;
    kyrma::Allocator *d_allocator_p;
    NameMap           d_names;
    IdMap             d_ids;
    int               d_maxId;
};

#endif
