#ifndef INCLUDED_KONM_PRINTUTIL
#define INCLUDED_KONM_PRINTUTIL

// The text forms of the element model's values, used in diagnostics (log
// record user fields, command-line option values, whole aggregates).  Every
// descriptor's `print` and every container's `print` lands here.
//
// The convention of every printer: the first line is indented by level x
// |spacesPerLevel| spaces (none for a negative level, which continues the
// current line; its magnitude is used from then on); a negative
// spacesPerLevel prints everything on one line, otherwise every value ends
// its line; nested values are printed with a negative level.  Examples:
// a list of INT 5 and STRING x is '{ INT 5 STRING x }' on one line; a table
// of columns INT, STRING and one row (5, x) is
// '{ Column Types: [ INT STRING ] Row 0: { 5 x }}'; an INT array [1, 2] is
// '[ 1 2 ]'; a CHAR_ARRAY of a and b is '"ab"'.  Scalar and array printers
// write nothing to a stream whose bad bit is set; container printers flush
// the stream after each part.
//
// Thread safety: re-entrant; the stream and the values are the caller's.
//
//   konm_PrintUtil::printRow(std::cout, list.row(), 0, -1, true);
//   konm_PrintUtil::printScalar(std::cout, 5, 2, 4);   // "        5\n"

#include <iosfwd>
#include <memory_resource>
#include <vector>

class konm_ChoiceArray;
class konm_ChoiceHeader;
class konm_Choice;
class konm_RowData;
class konm_Table;

struct konm_PrintUtil {
    // A scalar value (char, short, int, 64-bit int, float, double,
    // std::pmr::string, the kemt date and time values, bool,
    // kemdfp::Decimal64): indentation, the value, a newline unless
    // single-line.
    template <class TYPE>
    static std::ostream &printScalar(std::ostream &stream,
                                     const TYPE   &value,
                                     int           level,
                                     int           spacesPerLevel);

    // An array of a scalar type: '[ 1 2 ]' on one line, or one element per
    // line between "[" and "]"; a CHAR_ARRAY (vector of char) as its
    // characters between double quotes; BOOL_ARRAY elements (unsigned
    // char) as bools.
    template <class TYPE>
    static std::ostream &printArray(std::ostream                 &stream,
                                    const std::pmr::vector<TYPE> &value,
                                    int                           level,
                                    int spacesPerLevel);

    // "<Void>", then a newline unless single-line (no indentation).
    static std::ostream &printVoid(std::ostream &stream, int spacesPerLevel);

    // A row between braces: each element (with its type name before it
    // when `withTypeNames`), or "NULL" for a null element.
    static std::ostream &printRow(std::ostream       &stream,
                                  const konm_RowData &row,
                                  int                 level,
                                  int                 spacesPerLevel,
                                  bool                withTypeNames);

    // A choice header: '{ INT 5 }', '{ VOID NULL }'.
    static std::ostream &printChoiceHeader(std::ostream            &stream,
                                           const konm_ChoiceHeader &header,
                                           int                      level,
                                           int spacesPerLevel);

    // A choice: its "Selection Types" catalog, then its header.
    static std::ostream &printChoice(std::ostream      &stream,
                                     const konm_Choice &choice,
                                     int                level,
                                     int                spacesPerLevel);

    // A choice array: its catalog, then "Item i: " and each item.
    static std::ostream &printChoiceArray(std::ostream           &stream,
                                          const konm_ChoiceArray &array,
                                          int                     level,
                                          int spacesPerLevel);

    // A table: its "Column Types", then "Row r: " and each row without
    // type names.
    static std::ostream &printTable(std::ostream     &stream,
                                    const konm_Table &table,
                                    int               level,
                                    int               spacesPerLevel);
};

#endif
