#ifndef INCLUDED_JATX_ROWCELLS
#define INCLUDED_JATX_ROWCELLS

// Where the cells of the current record lie, for column variables that
// read them in place instead of calling their reader: the cells, how many
// may be read so, the owner's layout version as it was when the address
// was taken, and the counter (or two) each such read adds one to.  The
// address is good only while the version word still holds that value: a
// table edit that moves cells changes it, and a read then goes to the
// reader, which answers from the table as it is.  The owner keeps the
// description current for every record it makes current; none (count 0)
// reads nothing in place.
//
// Thread safety: that of the owner's record.
//
//   jatx::RowCells cells{row, 2, &table.layoutVersion(),
//                        table.layoutVersion(), table.readCounter()};
//   if (cells.readable(1)) { value = cells.read(1); }

#include <kemd_datum.h>

#include <cstdint>

namespace jatx {

struct RowCells {
    const kemd::Datum   *cells   = nullptr;  // cell i at [i]
    int                  count   = 0;        // cells readable in place
    const std::uint64_t *version = nullptr;  // the owner's layout version
    std::uint64_t        seen    = 0;        // `*version` when taken
    std::int64_t        *reads   = nullptr;  // one added per read
    // A second counter each read adds one to, or null: a view whose cells
    // are its base's counts each read of them for itself too.
    std::int64_t        *viewReads = nullptr;

    // Whether cell `index` may be read in place now.
    bool readable(int index) const
    {
        return unsigned(index) < unsigned(count) && *version == seen;
    }

    // Cell `index` in place, the read counted (wrapping as a signed 64-bit
    // count) once in each counter.  Requires `readable(index)`.
    const kemd::Datum &read(int index) const
    {
        *reads = std::int64_t(std::uint64_t(*reads) + 1);
        if (viewReads) {
            *viewReads = std::int64_t(std::uint64_t(*viewReads) + 1);
        }
        return cells[index];
    }
};

}  // namespace jatx

#endif
