#ifndef INCLUDED_KONM_RECORDDEF
#define INCLUDED_KONM_RECORDDEF

// A record definition of a konm_Schema: an ordered list of fields
// (konm_FieldDef), each with an element type, optional name, optional id,
// nullability, default value and constraint.  A SEQUENCE record shapes
// lists and tables (one element or column per field), a CHOICE record
// shapes choices and choice arrays (one alternative per field).  Field
// names and ids are unique within the record.  When no field has an id, a
// field's id is its index.
//
// Records are created by `konm_Schema::createRecord` and live until the
// schema is cleared or destroyed; fields are only appended.
//
// Thread safety: built by one thread; read by any number once built.
//
//   konm_RecordDef *point = schema.createRecord("Point",
//                                               konm_RecordDef::SEQUENCE);
//   point->appendField(konm_ElemType::INT, "x");
//   int y = point->fieldIndex("y");   // -1

#include <konm_fielddef.h>

#include <climits>
#include <cstring>
#include <map>
#include <memory_resource>
#include <vector>

namespace kyrma { class Allocator; }

class konm_EnumerationDef;
class konm_FieldDesc;
class konm_Schema;

class konm_RecordDef {
  public:
    enum RecordType { SEQUENCE = 0, CHOICE = 1 };

    static constexpr int k_NO_ID = INT_MIN;

    struct NameLess {
        bool operator()(const char *lhs, const char *rhs) const
        {
            return std::strcmp(lhs, rhs) < 0;   // unsigned char order
        }
    };

    // An empty record at `index` of `schema`, named `name` (kept, may be
    // null), of `recordType`; the field vector on `allocator`, names,
    // maps and fields in `writeOnceAllocator`.
    konm_RecordDef(konm_Schema      *schema,
                   int               index,
                   const char       *name,
                   int               recordType,
                   kyrma::Allocator *allocator,
                   kyrma::Allocator *writeOnceAllocator);

    konm_RecordDef(const konm_RecordDef &) = delete;
    konm_RecordDef &operator=(const konm_RecordDef &) = delete;

    // Destroys the fields' default values.
    ~konm_RecordDef();

    // Appends a field described by `desc`, constrained by `constraint`
    // (null for none), named `name` (null for none) with `id`
    // (-2147483648 for none).  Returns the field, or null when the
    // constraint is of another schema or not valid for the type, or the
    // name or the id is already used in this record.
    konm_FieldDef *appendField(const konm_FieldDesc &desc,
                               const konm_RecordDef *constraint,
                               const char           *name,
                               int                   id = k_NO_ID);

    // The same with an enumeration constraint, valid for INT, STRING,
    // INT_ARRAY and STRING_ARRAY fields of the same schema.
    konm_FieldDef *appendField(const konm_FieldDesc      &desc,
                               const konm_EnumerationDef *enumeration,
                               const char                *name,
                               int                        id = k_NO_ID);

    // Appends a non-nullable field of `type` without default, formatting
    // mode 0, constraint or id.
    konm_FieldDef *appendField(int type, const char *name);

    // The field named `name`, or null (also for a null name).
    const konm_FieldDef *lookupField(const char *name) const;

    // The field with `id` (the field at index `id` when no field has an
    // id), or null.
    const konm_FieldDef *lookupFieldById(int id) const;

    // The index of the field named `name`, or -1.
    int fieldIndex(const char *name) const;

    // The index of the field with `id` (by the rule of `lookupFieldById`),
    // or -1.
    int lookupFieldIndex(int id) const;

    // The index of the field named `name`; failing that, the index of the
    // first unnamed aggregate field whose record constraint (searched the
    // same way, recursively) has a field of that name; else -1.  Records
    // already searched are not searched again, so cycles end.
    int fieldIndexExtended(const char *name) const;

    // Whether `record` may constrain a field of `fieldType`: LIST and
    // TABLE need a SEQUENCE record, CHOICE and CHOICE_ARRAY a CHOICE one.
    static bool isValidConstraint(const konm_RecordDef &record, int fieldType);

    int numFields() const { return int(d_fields.size()); }
    const konm_FieldDef &field(int index) const { return *d_fields[index]; }
    konm_FieldDef &field(int index) { return *d_fields[index]; }

    // The number of named fields, and whether any field has an id.
    int numNamedFields() const { return int(d_fieldNames.size()); }
    bool hasFieldIds() const { return !d_fieldIds.empty(); }

    const char *recordName() const { return d_name_p; }
    int recordType() const { return d_recordType; }
    int recordIndex() const { return d_index; }
    const konm_Schema *schema() const { return d_schema_p; }

  private:
    // The common part of the `appendField` variants, after the constraint
    // check.
    konm_FieldDef *append(const konm_FieldDesc &desc,
                          const void           *constraint,
                          const char           *name,
                          int                   id);

    // `fieldIndexExtended` with the records already searched marked in
    // `visited` (by record index).
    int fieldIndexExtended(const char                 *name,
                           std::pmr::vector<char>     *visited) const;

    konm_Schema                          *d_schema_p;
    int                                   d_index;
    const char                           *d_name_p;
    int                                   d_recordType;
    kyrma::Allocator                     *d_writeOnceAllocator_p;
    std::pmr::vector<konm_FieldDef *>     d_fields;
    std::pmr::map<const char *, int, NameLess> d_fieldNames;
    std::pmr::map<int, int>               d_fieldIds;
};

#endif
