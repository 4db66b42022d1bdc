/*
 * Builds up the fields of one record of a schema and finds them by name, by id or through unnamed
 * aggregate fields. The public ways to add a field check its constraint and then meet in one
 * append, which keeps the field vector and the name and id maps in step, even when an exception is
 * thrown. Fields are only added at the end, so a field's index stays valid and is what both maps
 * store. While no field has an id, positions serve as ids.
 */
#include <konm_recorddef.h>

#include <konm_elemtype.h>
#include <konm_enumerationdef.h>
#include <konm_fielddesc.h>
#include <konm_schema.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <memory_resource>
#include <new>

namespace {

bool isEnumerable(int type)
{
    return type == konm_ElemType::INT || type == konm_ElemType::STRING
        || type == konm_ElemType::INT_ARRAY
        || type == konm_ElemType::STRING_ARRAY;
}

}  // namespace

// The record's name is kept as a pointer, so its text must outlive the record, as must both
// allocators. The field pointers use one allocator, the maps, field names and field objects the
// other.
konm_RecordDef::konm_RecordDef(konm_Schema      *schema,
                               int               index,
                               const char       *name,
                               int               recordType,
                               kyrma::Allocator *allocator,
                               kyrma::Allocator *writeOnceAllocator)
: d_schema_p(schema)
, d_index(index)
, d_name_p(name)
, d_recordType(recordType)
, d_writeOnceAllocator_p(writeOnceAllocator)
, d_fields(allocator)
, d_fieldNames(writeOnceAllocator)
, d_fieldIds(writeOnceAllocator)
{
}

konm_RecordDef::~konm_RecordDef()
{
    // The fields were built with placement new, so their destructors have to be called by hand.
    for (konm_FieldDef *field : d_fields) {
        field->~konm_FieldDef();   // the memory goes with the allocator
    }
}

// Lists and tables need a sequence record, choices and choice arrays a choice record; other
// element types take no record constraint.
bool konm_RecordDef::isValidConstraint(const konm_RecordDef &record,
                                       int                   fieldType)
{
    switch (fieldType) {
      case konm_ElemType::LIST:
      case konm_ElemType::TABLE:
        return record.recordType() == SEQUENCE;
      case konm_ElemType::CHOICE:
      case konm_ElemType::CHOICE_ARRAY:
        return record.recordType() == CHOICE;
      default:
        return false;
    }
}

konm_FieldDef *konm_RecordDef::appendField(const konm_FieldDesc &desc,
                                           const konm_RecordDef *constraint,
                                           const char           *name,
                                           int                   id)
{
    // A null constraint is accepted for any element type. Requiring the same schema also keeps the
    // constraint's record index within the visited marks of fieldIndexExtended, which are sized by
    // this schema's record count.
    if (constraint && (constraint->schema() != d_schema_p
                       || !isValidConstraint(*constraint, desc.elemType()))) {
        return nullptr;
    }
    return append(desc, constraint, name, id);
}

konm_FieldDef *konm_RecordDef::appendField(
                                        const konm_FieldDesc      &desc,
                                        const konm_EnumerationDef *enumeration,
                                        const char                *name,
                                        int                        id)
{
    if (enumeration && (enumeration->schema() != d_schema_p
                        || !isEnumerable(desc.elemType()))) {
        return nullptr;
    }
    return append(desc, enumeration, name, id);
}

konm_FieldDef *konm_RecordDef::appendField(int type, const char *name)
{
    // Calls append directly, since a null constraint would fit both overloads above and be
    // ambiguous.
    konm_FieldDesc desc(type, d_writeOnceAllocator_p);
    return append(desc, nullptr, name, k_NO_ID);
}

// The constraint arrives without its type. Its kind still follows from the element type, because
// the callers accept records only for aggregates and enumerations only for the types in
// isEnumerable. Returns null, with nothing changed, for a name or id already in use.
konm_FieldDef *konm_RecordDef::append(const konm_FieldDesc &desc,
                                      const void           *constraint,
                                      const char           *name,
                                      int                   id)
{
    if (name && d_fieldNames.count(name)) {
        return nullptr;
    }
    // With no ids stored, the lookup would treat the id as a position: in a record of three fields
    // without ids, a first id of 1 would wrongly clash with the second field.
    if (!d_fieldIds.empty() && lookupFieldById(id)) {
        return nullptr;
    }
    const int index = numFields();

    // Make the final append unable to fail before anything else exists.
    d_fields.push_back(nullptr);
    // Removing the element keeps the capacity, so the later push_back needs no memory and cannot
    // throw once the maps have been changed.
    d_fields.pop_back();

    const char *nameCopy = d_writeOnceAllocator_p->copyText(name);
    typedef std::pmr::map<const char *, int, NameLess>::iterator NameEntry;
    // The end iterator means that no name was inserted; it stays valid while the map grows.
    NameEntry nameEntry   = d_fieldNames.end();
    bool      idInserted  = false;
    try {
        if (nameCopy) {
            // The key is the copy, because the map holds only the pointer and the caller's text
            // may not last.
            nameEntry = d_fieldNames.emplace(nameCopy, index).first;
        }
        if (id != k_NO_ID) {
            d_fieldIds.emplace(id, index);
            idInserted = true;
        }
        void *memory = d_writeOnceAllocator_p->allocate(sizeof(konm_FieldDef));
        konm_FieldDef *field = new (memory) konm_FieldDef(
                                              desc, nameCopy, id, constraint,
                                              d_writeOnceAllocator_p);
        d_fields.push_back(field);
        return field;
    }
    catch (...) {
        // Undoes just the insertions that took place, so that no map entry refers to an index
        // without a field.
        if (idInserted) {
            d_fieldIds.erase(id);
        }
        if (nameEntry != d_fieldNames.end()) {
            d_fieldNames.erase(nameEntry);
        }
        throw;
    }
}

const konm_FieldDef *konm_RecordDef::lookupField(const char *name) const
{
    const int index = fieldIndex(name);
    return index < 0 ? nullptr : d_fields[index];
}

const konm_FieldDef *konm_RecordDef::lookupFieldById(int id) const
{
    const int index = lookupFieldIndex(id);
    return index < 0 ? nullptr : d_fields[index];
}

int konm_RecordDef::fieldIndex(const char *name) const
{
    if (!name) {
        return -1;
    }
    auto entry = d_fieldNames.find(name);
    return entry == d_fieldNames.end() ? -1 : entry->second;
}

int konm_RecordDef::lookupFieldIndex(int id) const
{
    if (d_fieldIds.empty()) {
        // The unsigned comparison rejects negative ids too: with three fields, 0 to 2 return
        // themselves, while -1 and 3 return -1.
        return unsigned(id) < unsigned(numFields()) ? id : -1;
    }
    auto entry = d_fieldIds.find(id);
    return entry == d_fieldIds.end() ? -1 : entry->second;
}

// Returns the index of the named field or, failing that, of the unnamed aggregate field in this
// record through which the name can be reached. Names in this record win over nested ones.
int konm_RecordDef::fieldIndexExtended(const char *name) const
{
    const int found = fieldIndex(name);
    if (found >= 0 || numFields() == numNamedFields()) {
        return found;
    }
    // Most schemas are small: mark them on the stack, so that a name
    // lookup through unnamed fields (aggregate navigation) allocates
    // nothing.
    alignas(16) char                    stackBuffer[256];
    std::pmr::monotonic_buffer_resource stackResource(
                       stackBuffer, sizeof stackBuffer,
                       kyrma::DefaultAllocator::orDefault(nullptr));
    // One mark per record of the schema, indexed by record index. Up to 256 records fit in the
    // buffer; more fall back to the default allocator.
    std::pmr::vector<char> visited(d_schema_p->numRecords(), 0,
                                   &stackResource);
    return fieldIndexExtended(name, &visited);
}

// Depth-first search that shares its marks across the whole walk. This ends recursion between
// records that refer to each other, and a record already searched without success is not searched
// again.
int konm_RecordDef::fieldIndexExtended(const char             *name,
                                       std::pmr::vector<char> *visited) const
{
    (*visited)[d_index] = 1;
    const int found = fieldIndex(name);
    if (found >= 0 || numFields() == numNamedFields()) {
        return found;
    }
    for (int i = 0; i < numFields(); ++i) {
        const konm_FieldDef &field = *d_fields[i];
        if (field.fieldName() || !konm_ElemType::isAggregateType(
                                                         field.elemType())) {
            continue;
        }
        const konm_RecordDef *constraint = field.recordConstraint();
        if (constraint && !(*visited)[constraint->recordIndex()]
            && constraint->fieldIndexExtended(name, visited) >= 0) {
            // Gives the index of the field here, not the one inside the nested record: if unnamed
            // field 2 leads to the name, the result is 2, and the caller repeats the lookup in
            // that field's record.
            return i;
        }
    }
    return -1;
}
