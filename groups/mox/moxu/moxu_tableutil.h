#ifndef INCLUDED_MOXU_TABLEUTIL
#define INCLUDED_MOXU_TABLEUTIL

// Renders a `moxu::TableInfoProvider` as an aligned text table or as
// comma-separated values.
//
// Text table: every column is as wide as its widest cell or header; a
// header of a higher level spans its run of child columns plus 2 per
// separator between them, and a header wider than its run widens the
// run's columns (the extra spread evenly, the rightmost ones taking the
// remainder).  Layout, after an optional centred title over a rule of
// dashes:
//
//         Group A        | Group B
//   one | two   | three  | four | five
//   ----+-------+--------+------+-----
//     1 |     2 |      3 |    4 |    5
//
// Comma-separated values: the level-0 headers as written, then one line
// per row with each cell trimmed of surrounding white space; nothing is
// quoted or escaped.
//
// Column widths are kept in a stack buffer, so ordinary tables print
// without touching the heap.

#include <iosfwd>

namespace moxu {

class TableInfoProvider;

struct TableUtil {
    // Prints `provider` as a text table.  0; -1 with the single line "Bad
    // numHeaderLevels: " and the number when the provider has fewer than 1
    // header level, and with "Bad parentHeaderIndex: " and the index when a
    // column names a parent header that does not exist (nothing else is
    // printed then).
    static int printTable(std::ostream &stream, const TableInfoProvider &provider);

    // Prints `provider` as comma-separated values.
    static void printCsv(std::ostream &stream, const TableInfoProvider &provider);
};

}  // namespace moxu

#endif
