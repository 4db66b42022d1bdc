#ifndef INCLUDED_KONM_SCHEMAAGGREGATEUTIL
#define INCLUDED_KONM_SCHEMAAGGREGATEUTIL

// Ties values of the element model to record definitions: shape tests
// (does a row, table, choice or choice array have the record's element
// types in the record's order), deep tests (shape, and every non-null
// nested value conforms too, enumerated fields hold known enumerators),
// and initialisation (give a value a record's shape: element types, column
// types, catalogs, default values, nested shapes).
//
// Termination on recursive schemas: deep tests follow values, which are
// finite trees; initialisation nests lists only, and a LIST field whose
// record is already being initialised on the current path (the record
// itself, or A -> B -> A) stays null instead of nesting without end.
//
// Requires: for `initRowDefaults`, a row whose element types are the
// record's field types (`isListConformant`).  Allocation failures
// propagate as exceptions.
//
// Thread safety: stateless; values and schemas follow their own rules.
//
//   konm_List list(allocator);
//   konm_SchemaAggregateUtil::initListFromRecord(&list, *record);
//   bool ok = konm_SchemaAggregateUtil::isListDeepConformant(list, *record);

#include <memory_resource>
#include <string>
#include <vector>

class konm_Choice;
class konm_ChoiceArray;
class konm_ChoiceHeader;
class konm_EnumerationDef;
class konm_List;
class konm_RecordDef;
class konm_RowData;
class konm_Table;

struct konm_SchemaAggregateUtil {
    // Shape tests

    // SEQUENCE record, one element per field, element i of field i's type.
    static bool isListConformant(const konm_RowData   &row,
                                 const konm_RecordDef &record);
    static bool isListConformant(const konm_List      &list,
                                 const konm_RecordDef &record);

    // SEQUENCE record, one column per field, column i of field i's type.
    static bool isTableConformant(const konm_Table     &table,
                                  const konm_RecordDef &record);

    // CHOICE record, one catalog entry per field, entry i of field i's
    // type.
    static bool isChoiceConformant(const konm_ChoiceHeader &header,
                                   const konm_RecordDef    &record);
    static bool isChoiceArrayConformant(const konm_ChoiceArray &array,
                                        const konm_RecordDef   &record);

    // Deep tests

    // Every non-null element conforms to its field: nested aggregates to
    // their record constraints, enumerated fields to their enumerations.
    static bool isRowDeepConformant(const konm_RowData   &row,
                                    const konm_RecordDef &record);
    static bool isListDeepConformant(const konm_List      &list,
                                     const konm_RecordDef &record);

    // Conformant, and every row (null rows too) deep conformant.
    static bool isTableDeepConformant(const konm_Table     &table,
                                      const konm_RecordDef &record);

    // A header with no or a null selection, or of a record without fields,
    // conforms; otherwise the selection conforms to its field.
    static bool isChoiceHeaderDeepConformant(const konm_ChoiceHeader &header,
                                             const konm_RecordDef    &record);

    // Conformant, and every item deep conformant.
    static bool isChoiceArrayDeepConformant(const konm_ChoiceArray &array,
                                            const konm_RecordDef   &record);

    // Enumerator tests: the unset value (-2147483648, the empty string) or
    // a known enumerator, for every element of an array.
    static bool isEnumeratorId(const konm_EnumerationDef &enumeration, int id);
    static bool isEnumeratorName(const konm_EnumerationDef &enumeration,
                                 const std::pmr::string    &name);
    static bool areEnumeratorIds(const konm_EnumerationDef  &enumeration,
                                 const std::pmr::vector<int> &ids);
    static bool areEnumeratorNames(
                     const konm_EnumerationDef                &enumeration,
                     const std::pmr::vector<std::pmr::string> &names);

    // Initialisation

    // Scalar fields get their default (not null) or stay unset and null;
    // every other field is made unset and null; then non-nullable LIST,
    // TABLE, CHOICE and CHOICE_ARRAY fields with a record constraint are
    // made non-null and shaped (lists initialised recursively, except a
    // list of a record already being initialised).
    static void initRowDefaults(konm_RowData         *row,
                                const konm_RecordDef &record);

    // `initRowDefaults` for a row whose elements are all unset and null
    // (as a table's new row is), with the same result: the scalars
    // without a default are not written again.
    static void initNewRowDefaults(konm_RowData         *row,
                                   const konm_RecordDef &record);

    // `setListShape`, then `initRowDefaults` on the list's row.
    static void initListFromRecord(konm_List            *list,
                                   const konm_RecordDef &record);

    // Replaces the elements by one unset, null element per field, of the
    // field's type (placed in field order without compaction).
    static void setListShape(konm_List *list, const konm_RecordDef &record);

    // Replaces the table by an empty one whose columns are the field
    // types (compacted), with the table's strategy and allocator.
    static void setTableShape(konm_Table *table, const konm_RecordDef &record);

    // Drops the selection; the catalog becomes the field types.
    static void setChoiceShape(konm_Choice *choice,
                               const konm_RecordDef &record);

    // Removes every item; the catalog becomes the field types.
    static void setChoiceArrayShape(konm_ChoiceArray     *array,
                                    const konm_RecordDef &record);
};

#endif
