#ifndef INCLUDED_TUKX_STORAGEBASELOOKUP
#define INCLUDED_TUKX_STORAGEBASELOOKUP

// Tells whether a table is a storage view (`StorageTableTransformer`)
// whose base is a `tukb::BasicTable` itself, for readers that then read
// the cells of its base columns in place: such a read through the view is
// the base's read of its cell, counted on the base's `readCounter()` and
// on the view's.  The answer for the last dynamic type met is kept, as
// `tukb::BasicTableLookup` keeps its own.  Light to include.
//
// Thread safety: one lookup per thread.
//
//   tukx::StorageBaseLookup lookup;
//   std::int64_t           *viewReads;
//   if (const tukb::BasicTable *base = lookup.find(anyTable, &viewReads)) {
//       // column c < base->numColumns() of row r: base->rowCells(...)[c],
//       // adding one to *base->readCounter() and to *viewReads.
//   }

#include <tukb_basictablelookup.h>

#include <tukp_table.h>

#include <cstdint>
#include <typeinfo>

namespace tukb {
class BasicTable;
}

namespace tukx {

class StorageBaseLookup {
  public:
    // The base of `table` when `table` is a storage view over a basic
    // table, the view's read counter in `*viewReads`; else (or for null)
    // null, `*viewReads` untouched.
    const tukb::BasicTable *find(const tukp::Table *table, std::int64_t **viewReads)
    {
        return table && d_storage(*table) ? baseOf(table, viewReads) : nullptr;
    }

  private:
    static bool isStorage(const std::type_info &type);

    const tukb::BasicTable *baseOf(const tukp::Table *storage, std::int64_t **viewReads);

    tukb::LastTypeTest<&isStorage> d_storage;
    tukb::BasicTableLookup         d_bases;
};

}  // namespace tukx

#endif
