/*
 * Checks aggregate values against record definitions and gives them a record's shape. The shape
 * tests come down to `typesMatch`; the deep tests go through `isValueDeepConformant`, which picks
 * the test for a nested value by field type and calls back into the public functions.
 * Initialisation takes two passes over a row, `initElements` for defaults and nulls and then
 * `shapeMembers` for containers, which recurses through `initList` and `initRow`. One `Path` is
 * handed down that recursion and grows and shrinks with it, which is how recursive records are
 * detected. Lists and tables are rebuilt aside and swapped in, so a failure there leaves the old
 * value.
 */
#include <konm_schemaaggregateutil.h>

#include <konm_choice.h>
#include <konm_choicearray.h>
#include <konm_choiceheader.h>
#include <konm_descriptor.h>
#include <konm_elemtype.h>
#include <konm_enumerationdef.h>
#include <konm_list.h>
#include <konm_recorddef.h>
#include <konm_rowdata.h>
#include <konm_rowlayout.h>
#include <konm_schema.h>
#include <konm_table.h>

#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <algorithm>
#include <cstddef>
#include <memory_resource>
#include <vector>

namespace {

typedef konm_SchemaAggregateUtil Util;

// The records being initialised, outermost first.
typedef std::pmr::vector<const konm_RecordDef *> Path;

// The records on the way from the row being initialised, kept on the
// stack while they are few: a decoder initialises a row per array element,
// which then costs no allocation.
class PathStorage {
  public:
    PathStorage()
    : d_resource(d_buffer, sizeof d_buffer,
                 kyrma::DefaultAllocator::orDefault(nullptr))
    , d_path(&d_resource)
    {
        // Takes room for all 16 pointers in one piece. A monotonic resource does not reuse freed
        // blocks, so a vector doubling from 1 would use 1 + 2 + 4 + 8 = 15 slots of the buffer and
        // need the upstream allocator for the ninth record. A deeper path than 16 still works, but
        // allocates.
        d_path.reserve(k_INLINE);
    }

    // `d_path` and `d_resource` point into this very object, so a copy would refer to the buffer
    // of another one.
    PathStorage(const PathStorage &) = delete;
    PathStorage &operator=(const PathStorage &) = delete;

    // The pointer is good only as long as this object lives.
    Path *path() { return &d_path; }

  private:
    enum { k_INLINE = 16 };
    // Aligned for any ordinary type, so the first block handed out starts at the front and no
    // bytes go to padding: 16 pointers fit a buffer of 16 pointer sizes.
    alignas(alignof(std::max_align_t)) char
                                        d_buffer[k_INLINE * sizeof(void *)];
    // The declaration order matters: the resource uses the buffer and the vector uses the
    // resource, so they are constructed in this order and destroyed in reverse.
    std::pmr::monotonic_buffer_resource d_resource;
    Path                                d_path;
};

// Whether `count` element types given by `typeAt` are the field types of
// `record`, in order.
template <class TYPE_AT>
bool typesMatch(int count, const TYPE_AT &typeAt, const konm_RecordDef &record)
{
    // Comes first because the loop then uses `i` on both sides: with equal counts it stays in
    // range for the value and for the record.
    if (count != record.numFields()) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        // Only types are compared. Field names, ids, constraints and nullability play no part in a
        // shape.
        if (typeAt(i) != record.field(i).elemType()) {
            return false;
        }
    }
    return true;
}

// The field types of `record`, in order.
std::vector<int> fieldTypes(const konm_RecordDef &record)
{
    std::vector<int> types(record.numFields());
    for (int i = 0; i < record.numFields(); ++i) {
        types[i] = record.field(i).elemType();
    }
    return types;
}

// Whether the non-null `value` of `field`'s type conforms to the field's
// constraint (steps 2 to 4 of the deep test).
bool isValueDeepConformant(const void *value, const konm_FieldDef &field)
{
    // A record constraint is looked at first, and when there is one the enumeration is not
    // consulted. The casts below depend on the caller having matched the value's type with the
    // field's; nothing here checks it again.
    if (const konm_RecordDef *record = field.recordConstraint()) {
        switch (field.elemType()) {
          case konm_ElemType::LIST:
            return Util::isListDeepConformant(
                                 *static_cast<const konm_List *>(value),
                                 *record);
          case konm_ElemType::TABLE:
            return Util::isTableDeepConformant(
                                 *static_cast<const konm_Table *>(value),
                                 *record);
          case konm_ElemType::CHOICE: {
            const konm_ChoiceHeader &header =
                         static_cast<const konm_Choice *>(value)->header();
            // The catalog test is needed beside the deep test, which accepts a header without a
            // selection whatever its catalog is. A choice with an empty catalog and no selection
            // would otherwise pass for a record of two fields.
            return Util::isChoiceConformant(header, *record)
                && Util::isChoiceHeaderDeepConformant(header, *record);
          }
          case konm_ElemType::CHOICE_ARRAY:
            return Util::isChoiceArrayDeepConformant(
                           *static_cast<const konm_ChoiceArray *>(value),
                           *record);
          default:
            // For other field types a record constraint demands nothing of the value.
            return true;
        }
    }
    if (const konm_EnumerationDef *enumeration =
                                               field.enumerationConstraint()) {
        switch (field.elemType()) {
          case konm_ElemType::INT:
            return Util::isEnumeratorId(*enumeration,
                                        *static_cast<const int *>(value));
          case konm_ElemType::STRING:
            return Util::isEnumeratorName(
                          *enumeration,
                          *static_cast<const std::pmr::string *>(value));
          case konm_ElemType::INT_ARRAY:
            return Util::areEnumeratorIds(
                       *enumeration,
                       *static_cast<const std::pmr::vector<int> *>(value));
          case konm_ElemType::STRING_ARRAY:
            return Util::areEnumeratorNames(
                *enumeration,
                *static_cast<const std::pmr::vector<std::pmr::string> *>(
                                                                     value));
          default:
            return true;
        }
    }
    return true;
}

// Declared ahead because the functions form a cycle: `initList` calls `initRow`, which calls
// `shapeMembers`, which calls `initList` for nested lists.
void initRow(konm_RowData *row, const konm_RecordDef &record, Path *path);

// Gives `list` the shape and defaults of `record`, all or nothing.
void initList(konm_List *list, const konm_RecordDef &record, Path *path)
{
    // Built with the strategy and allocator of `list`, so the swap exchanges contents of the same
    // kind and `list` keeps its memory source. If a step below throws, `list` has not been
    // touched.
    konm_List fresh(list->allocationStrategy(), list->allocator());
    Util::setListShape(&fresh, record);
    // The shape must be set before this call, since `initRow` expects one element per field. It
    // also puts `record` on the path, so that is not done here.
    initRow(&fresh.row(), record, path);
    list->swap(fresh);
}

// Whether field `field` of a row takes a shape of its own from its
// record constraint (a container that is not nullable).
bool takesShape(const konm_FieldDef &field)
{
    // Keep these types in step with the switch in `shapeMembers`: `setRowDefaults` skips that pass
    // when no field answers true, so a type added only there would go unshaped in some rows.
    switch (field.elemType()) {
      case konm_ElemType::LIST:
      case konm_ElemType::TABLE:
      case konm_ElemType::CHOICE:
      case konm_ElemType::CHOICE_ARRAY:
        return field.recordConstraint() && !field.isNullable();
      default:
        return false;
    }
}

// Gives every element of `row` its field's default, or unset and null;
// true when some field then takes a shape (`shapeMembers`).  With `fresh`
// (every element of `row` unset and null already) a scalar without a
// default is left as it is: making it unset again changes nothing.
bool initElements(konm_RowData         *row,
                  const konm_RecordDef &record,
                  bool                  fresh = false)
{
    const int n = record.numFields();
    // The row must already have one element per field; this function fills elements and never adds
    // any.
    KYRS_ASSERT(row->length() == n);
    bool shapes = false;
    for (int i = 0; i < n; ++i) {
        const konm_FieldDef &field  = record.field(i);
        // Arrays do not count as scalars, so a default on an array field is not applied: an
        // INT_ARRAY field with default 5 ends up empty and null.
        const bool           scalar = konm_ElemType::isScalarType(
                                                           field.elemType());
        // Skipping also leaves `shapes` alone, which is right because a scalar never takes a
        // shape. Arrays and containers do not take this shortcut and are reset even in a new row.
        if (fresh && scalar && !field.hasDefaultValue()) {
            continue;
        }
        konm_ElemRef element = row->elemRef(i);
        KYRS_ASSERT(element.type() == field.elemType());
        if (scalar && field.hasDefaultValue()) {
            // Value and null bit are separate, so both have to be written. The bit is cleared
            // second: if the assignment throws, the element is not newly marked as holding a
            // value.
            element.descriptor()->assign(element.data(),
                                         field.defaultValue().data());
            element.setNullBit(false);
        }
        else {
            // Containers are emptied here as well, so `shapeMembers` starts from unset elements
            // and those it passes over stay null.
            element.descriptor()->makeUnset(element.data());
            element.setNullBit(true);
        }
        shapes = shapes || takesShape(field);
    }
    return shapes;
}

// Gives the containers of `row` (of `record`, last on `path`) their
// shapes.
void shapeMembers(konm_RowData *row, const konm_RecordDef &record, Path *path)
{
    const int n = record.numFields();
    for (int i = 0; i < n; ++i) {
        const konm_FieldDef  &field      = record.field(i);
        const konm_RecordDef *constraint = field.recordConstraint();
        // A nullable or unconstrained container keeps the null that `initElements` gave it.
        if (!constraint || field.isNullable()) {
            continue;
        }
        konm_ElemRef element = row->elemRef(i);
        switch (field.elemType()) {
          case konm_ElemType::LIST:
            // A list of a record already on the way here would nest
            // without end: it stays null.
            if (std::find(path->begin(), path->end(), constraint)
                == path->end()) {
                // The bit is cleared only after the list is complete, so an exception leaves the
                // element null.
                initList(static_cast<konm_List *>(element.data()),
                         *constraint, path);
                element.setNullBit(false);
            }
            break;
          case konm_ElemType::TABLE:
            // A table starts without rows, so no value of the record is created inside it.
            // Recursion ends here, and the path need not be searched even if the table's record is
            // already on it.
            Util::setTableShape(static_cast<konm_Table *>(element.data()),
                                *constraint);
            element.setNullBit(false);
            break;
          case konm_ElemType::CHOICE:
            // With no selection there is nothing nested inside, so this ends the recursion as a
            // table does.
            Util::setChoiceShape(static_cast<konm_Choice *>(element.data()),
                                 *constraint);
            element.setNullBit(false);
            break;
          case konm_ElemType::CHOICE_ARRAY:
            Util::setChoiceArrayShape(
                           static_cast<konm_ChoiceArray *>(element.data()),
                           *constraint);
            element.setNullBit(false);
            break;
          default:
            break;
        }
    }
}

void initRow(konm_RowData *row, const konm_RecordDef &record, Path *path)
{
    // The result is not needed: the path already exists, and without containers the second pass
    // changes nothing.
    initElements(row, record);
    // Pushed before the members are shaped, so that a list of the record itself is found too. For
    // A -> B -> A the path is [A], then [A, B], and the list of A inside B stays null.
    path->push_back(&record);
    shapeMembers(row, record, path);
    // Taking the record off again lets siblings share it: two list fields of the same record are
    // both initialised, since only enclosing records count. An exception skips this line, but the
    // path then goes away with the `PathStorage` of the outermost call.
    path->pop_back();
}

}  // namespace

bool konm_SchemaAggregateUtil::isListConformant(const konm_RowData   &row,
                                                const konm_RecordDef &record)
{
    // The record type is tested as well, because a CHOICE record may have the same field types in
    // the same order and still does not describe a list.
    return record.recordType() == konm_RecordDef::SEQUENCE
        && typesMatch(row.length(),
                      [&](int i) { return row.layout()->type(i); },
                      record);
}

bool konm_SchemaAggregateUtil::isListConformant(const konm_List      &list,
                                                const konm_RecordDef &record)
{
    return isListConformant(list.row(), record);
}

bool konm_SchemaAggregateUtil::isTableConformant(const konm_Table     &table,
                                                 const konm_RecordDef &record)
{
    return record.recordType() == konm_RecordDef::SEQUENCE
        && typesMatch(table.numColumns(),
                      [&](int i) { return table.columnType(i); },
                      record);
}

bool konm_SchemaAggregateUtil::isChoiceConformant(
                                            const konm_ChoiceHeader &header,
                                            const konm_RecordDef    &record)
{
    const konm_ChoiceHeader::DescriptorCatalog &catalog = *header.catalog();
    // The mirror image of the list test: a SEQUENCE record is refused even if the catalog equals
    // its field types.
    return record.recordType() == konm_RecordDef::CHOICE
        && typesMatch(int(catalog.size()),
                      [&](int i) { return catalog[i]->type(); },
                      record);
}

bool konm_SchemaAggregateUtil::isChoiceArrayConformant(
                                             const konm_ChoiceArray &array,
                                             const konm_RecordDef   &record)
{
    const konm_ChoiceArray::DescriptorCatalog &catalog = array.catalog();
    return record.recordType() == konm_RecordDef::CHOICE
        && typesMatch(int(catalog.size()),
                      [&](int i) { return catalog[i]->type(); },
                      record);
}

bool konm_SchemaAggregateUtil::isRowDeepConformant(
                                                 const konm_RowData   &row,
                                                 const konm_RecordDef &record)
{
    // A value is only read as its field's type when it has that type.
    if (!typesMatch(row.length(),
                    [&](int i) { return row.layout()->type(i); },
                    record)) {
        return false;
    }
    for (int i = 0; i < record.numFields(); ++i) {
        // The null bit is asked first, so whatever a null element still stores is ignored.
        if (!row.isNull(i)
            && !isValueDeepConformant(row.elementData(i), record.field(i))) {
            return false;
        }
    }
    return true;
}

bool konm_SchemaAggregateUtil::isListDeepConformant(
                                                 const konm_List      &list,
                                                 const konm_RecordDef &record)
{
    // Adds the test for a SEQUENCE record, which the row test lacks. The types are compared twice
    // as a result, since the row test can also be called by itself.
    return isListConformant(list.row(), record)
        && isRowDeepConformant(list.row(), record);
}

bool konm_SchemaAggregateUtil::isTableDeepConformant(
                                                 const konm_Table     &table,
                                                 const konm_RecordDef &record)
{
    // Needed for an empty table too: with no rows the loop proves nothing, and wrong columns would
    // go unnoticed.
    if (!isTableConformant(table, record)) {
        return false;
    }
    for (int r = 0; r < table.length(); ++r) {
        if (!isRowDeepConformant(*table.theRow(r), record)) {
            return false;
        }
    }
    return true;
}

bool konm_SchemaAggregateUtil::isChoiceHeaderDeepConformant(
                                            const konm_ChoiceHeader &header,
                                            const konm_RecordDef    &record)
{
    // These cases come before any use of the selector. For a record without fields even a header
    // with a selection conforms, as there is no field to hold it against.
    if (record.numFields() == 0 || header.selector() < 0
        || header.isSelectionNull()) {
        return true;
    }
    // The header's catalog is not compared with the record here, so the selector may lie beyond
    // its fields. With two fields, selector 2 has to stop here, before `record.field` is asked for
    // it.
    if (header.selector() >= record.numFields()) {
        return false;
    }
    const konm_FieldDef &field = record.field(header.selector());
    // Guards the cast in `isValueDeepConformant`: the selection may only be read as the field's
    // type if it has that type.
    if (header.selectionType() != field.elemType()) {
        return false;
    }
    return isValueDeepConformant(header.selection(), field);
}

bool konm_SchemaAggregateUtil::isChoiceArrayDeepConformant(
                                             const konm_ChoiceArray &array,
                                             const konm_RecordDef   &record)
{
    if (!isChoiceArrayConformant(array, record)) {
        return false;
    }
    for (int i = 0; i < array.length(); ++i) {
        if (!isChoiceHeaderDeepConformant(array.item(i), record)) {
            return false;
        }
    }
    return true;
}

bool konm_SchemaAggregateUtil::isEnumeratorId(
                                       const konm_EnumerationDef &enumeration,
                                       int                        id)
{
    // The "no id" value passes without a lookup because an unset int holds it. For other ids
    // `lookupName` gives null when the id is unknown, and that turns into false.
    return id == konm_EnumerationDef::k_NO_ID || enumeration.lookupName(id);
}

bool konm_SchemaAggregateUtil::isEnumeratorName(
                                       const konm_EnumerationDef &enumeration,
                                       const std::pmr::string    &name)
{
    return name.empty()
        || enumeration.lookupId(name.c_str()) != konm_EnumerationDef::k_NO_ID;
}

bool konm_SchemaAggregateUtil::areEnumeratorIds(
                                      const konm_EnumerationDef   &enumeration,
                                      const std::pmr::vector<int> &ids)
{
    // An empty array conforms, since there is no element to object to.
    for (int id : ids) {
        if (!isEnumeratorId(enumeration, id)) {
            return false;
        }
    }
    return true;
}

bool konm_SchemaAggregateUtil::areEnumeratorNames(
                         const konm_EnumerationDef                &enumeration,
                         const std::pmr::vector<std::pmr::string> &names)
{
    for (const std::pmr::string &name : names) {
        if (!isEnumeratorName(enumeration, name)) {
            return false;
        }
    }
    return true;
}

namespace {

// `initRowDefaults`; with `fresh` for a row of unset and null elements.
void setRowDefaults(konm_RowData         *row,
                    const konm_RecordDef &record,
                    bool                  fresh)
{
    // A row of scalars only (a decoder makes one per array element) needs
    // no path.
    if (!initElements(row, record, fresh)) {
        return;
    }
    PathStorage storage;
    Path       *path = storage.path();
    // From here on the steps are those of `initRow`, whose first pass has just been done.
    path->push_back(&record);
    shapeMembers(row, record, path);
    path->pop_back();
}

}  // namespace

void konm_SchemaAggregateUtil::initRowDefaults(konm_RowData         *row,
                                               const konm_RecordDef &record)
{
    // Works on the row in place, so an exception may leave some elements changed and others not.
    // `initListFromRecord` differs: it builds a separate list first.
    setRowDefaults(row, record, false);
}

void konm_SchemaAggregateUtil::initNewRowDefaults(konm_RowData         *row,
                                                  const konm_RecordDef &record)
{
    // Depends on the caller's word that the row is new: a scalar that held a value and has no
    // default would keep it.
    setRowDefaults(row, record, true);
}

void konm_SchemaAggregateUtil::initListFromRecord(konm_List            *list,
                                                  const konm_RecordDef &record)
{
    // The path starts empty; `initRow` adds `record` itself as the first entry.
    PathStorage storage;
    initList(list, record, storage.path());
}

void konm_SchemaAggregateUtil::setListShape(konm_List            *list,
                                            const konm_RecordDef &record)
{
    // The elements are added to a separate list, so a failure halfway leaves `list` with its old
    // elements instead of some of the new ones.
    konm_List fresh(list->allocationStrategy(), list->allocator());
    for (int i = 0; i < record.numFields(); ++i) {
        fresh.appendNullElement(
                 konm_Descriptor::forType(record.field(i).elemType()));
    }
    list->swap(fresh);   // the old elements go with `fresh`
}

void konm_SchemaAggregateUtil::setTableShape(konm_Table           *table,
                                             const konm_RecordDef &record)
{
    const std::vector<int> types = fieldTypes(record);
    // The new table has no rows, so existing rows are dropped with the old columns. It is complete
    // before the swap, and an exception up to there leaves `table` alone.
    konm_Table fresh(types.data(), int(types.size()),
                     konm_Descriptor::descriptorTable(),
                     table->allocationStrategy(), table->allocator());
    table->swap(fresh);
}

void konm_SchemaAggregateUtil::setChoiceShape(konm_Choice          *choice,
                                              const konm_RecordDef &record)
{
    const std::vector<int> types = fieldTypes(record);
    // Choices are reset in place, not built aside and swapped as lists and tables are.
    choice->reset(types.data(), int(types.size()),
                  konm_Descriptor::descriptorTable());
}

void konm_SchemaAggregateUtil::setChoiceArrayShape(
                                             konm_ChoiceArray     *array,
                                             const konm_RecordDef &record)
{
    const std::vector<int> types = fieldTypes(record);
    array->reset(types.data(), int(types.size()),
                 konm_Descriptor::descriptorTable());
}
