#ifndef INCLUDED_KONM_SCHEMA
#define INCLUDED_KONM_SCHEMA

// A self-contained catalogue of record definitions (konm_RecordDef) and
// enumeration definitions (konm_EnumerationDef), indexed in creation order
// and, when named, by name (records and enumerations share one namespace;
// names compare byte by byte as unsigned characters).  Schemas shape and
// validate lists, tables and choices (konm_SchemaAggregateUtil); they are
// built by the schema readers of the codecs, the command-line parser and
// the aggregate layer.
//
// Everything a schema creates (names, definitions, default values, the
// definitions' maps) lives in one write-once sequential allocator, the
// schema's first member, released at once by `removeAll`, assignment and
// destruction; pointers to definitions stay valid until then.  Creation
// refusals come back as null pointers; allocation failures propagate as
// exceptions and leave the schema as it was (assignment leaves it empty).
//
// Thread safety: built by one thread; afterwards read by any number of
// threads as long as nobody modifies it.
//
//   konm_Schema schema(allocator);
//   konm_RecordDef *r = schema.createRecord("Row", konm_RecordDef::SEQUENCE);
//   r->appendField(konm_ElemType::STRING, "name");

#include <konm_enumerationdef.h>
#include <konm_recorddef.h>

#include <kemma_sequentialallocator.h>

#include <cstring>
#include <map>
#include <memory_resource>
#include <vector>

namespace kyrma { class Allocator; }

class konm_Schema {
  public:
    // An empty schema on `basicAllocator` (null: the default allocator).
    explicit konm_Schema(kyrma::Allocator *basicAllocator = nullptr);

    // An empty schema, then assigned `original`.
    konm_Schema(const konm_Schema &original,
                kyrma::Allocator  *basicAllocator = nullptr);

    ~konm_Schema();

    // Rebuilds this schema as a copy of `rhs` (nothing for the same
    // schema): the same records, fields, enumerations and enumerators at
    // the same indexes; field ids only for records that use ids; a LIST
    // field constrained by its own record becomes nullable.  On an
    // exception the schema is left empty.
    konm_Schema &operator=(const konm_Schema &rhs);

    // Creates a record named `name` (null: unnamed) of `recordType`
    // (SEQUENCE or CHOICE); null when a record or enumeration already has
    // the name.
    konm_RecordDef *createRecord(const char *name, int recordType);

    // Creates an enumeration named `name` (null: unnamed); null when a
    // record or enumeration already has the name.
    konm_EnumerationDef *createEnumeration(const char *name);

    // The record or enumeration named `name`, or null (also for null).
    const konm_RecordDef *lookupRecord(const char *name) const;
    konm_RecordDef *lookupRecord(const char *name);
    const konm_EnumerationDef *lookupEnumeration(const char *name) const;
    konm_EnumerationDef *lookupEnumeration(const char *name);

    int numRecords() const { return int(d_records.size()); }
    const konm_RecordDef &record(int index) const { return *d_records[index]; }
    konm_RecordDef &record(int index) { return *d_records[index]; }
    int numEnumerations() const { return int(d_enumerations.size()); }
    const konm_EnumerationDef &enumeration(int index) const
    {
        return *d_enumerations[index];
    }
    konm_EnumerationDef &enumeration(int index)
    {
        return *d_enumerations[index];
    }

    // Removes every record and enumeration and releases their memory.
    void removeAll();

    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    typedef std::pmr::map<const char *, int, konm_RecordDef::NameLess>
        NameMap;

    // Whether `name` names a record or an enumeration.
    bool isNameTaken(const char *name) const;

    // The copy of `rhs` into this empty schema.
    void copyFrom(const konm_Schema &rhs);

    kemma::SequentialAllocator           d_writeOnceAllocator;
    kyrma::Allocator                    *d_allocator_p;
    std::pmr::vector<konm_RecordDef *>   d_records;
    NameMap                              d_recordNames;
    std::pmr::vector<konm_EnumerationDef *> d_enumerations;
    NameMap                              d_enumerationNames;
};

#endif
