#ifndef INCLUDED_MOXU_TABLEINFOPROVIDER
#define INCLUDED_MOXU_TABLEINFOPROVIDER

// The protocol of anything shown as a table by `moxu::TableUtil`: a title,
// one or more levels of column headers (level 0 holds the data columns,
// each higher level groups the columns of the level below) and rows of
// cells.  A provider measures and prints single cells; all layout is the
// printer's.

#include <iosfwd>

namespace moxu {

class TableInfoProvider {
  public:
    virtual ~TableInfoProvider();

    // Number of data rows.
    virtual int rowCount() const = 0;

    // Number of columns at header `level` (0: the data columns).
    virtual int columnCount(int level) const = 0;

    virtual bool hasTitle() const = 0;

    // Number of header levels (at least 1 for a printable table).
    virtual int headerLevelCount() const = 0;

    // Characters the cell needs.
    virtual int cellWidth(int row, int column) const = 0;

    // Writes the cell; the field width is already set to `width`, so a
    // cell written in one output operation is padded to it.
    virtual void printCell(std::ostream &stream, int row, int column, int width) const = 0;

    // Characters the header text needs.
    virtual int headerWidth(int level, int column) const = 0;

    // The index, at `level` + 1, of the header this column sits under.
    virtual int parentHeaderIndex(int level, int column) const = 0;

    virtual void printTitle(std::ostream &stream) const = 0;

    virtual void printHeader(std::ostream &stream, int level, int column, int width) const = 0;
};

}  // namespace moxu

#endif
