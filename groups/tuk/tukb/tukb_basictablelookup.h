#ifndef INCLUDED_TUKB_BASICTABLELOOKUP
#define INCLUDED_TUKB_BASICTABLELOOKUP

// Tells whether a table is a `tukb::BasicTable` itself, for readers that
// then read its cells in place (`storedValue`) instead of through the
// virtual `valuePtr`.  A table of a type derived from it is not one: it may
// read its cells differently.  The answer for the last dynamic type met is
// kept, so a reader that meets the same kind of table row after row pays
// one comparison per table.  Light to include: the answer is the table
// itself, which the reader casts where it reads.
//
// Thread safety: one lookup per thread.
//
//   tukb::BasicTableLookup lookup;
//   if (const tukp::Table *table = lookup.find(anyTable)) {
//       value = static_cast<const tukb::BasicTable *>(table)
//                   ->storedValue(row, column);
//   }

#include <tukp_table.h>

#include <typeinfo>

namespace tukb {

class BasicTableLookup {
  public:
    // `table` when its dynamic type is `BasicTable`; else (or for null)
    // null.
    const tukp::Table *find(const tukp::Table *table)
    {
        if (!table) {
            return nullptr;
        }
        const std::type_info &type = typeid(*table);
        if (&type != d_type_p) {
            d_type_p = &type;
            d_basic  = isBasicTable(type);
        }
        return d_basic ? table : nullptr;
    }

  private:
    // Whether `type` is `BasicTable`.
    static bool isBasicTable(const std::type_info &type);

    const std::type_info *d_type_p = nullptr;  // the last type met
    bool                  d_basic  = false;    // whether it is `BasicTable`
};

}  // namespace tukb

#endif
