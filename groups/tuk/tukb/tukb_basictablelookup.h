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

// Whether a table's dynamic type passes `IS`, the answer for the last type
// met kept: the part of a lookup by type that every such lookup shares.
template <bool (*IS)(const std::type_info &)>
class LastTypeTest {
  public:
    bool operator()(const tukp::Table &table)
    {
        const std::type_info &type = typeid(table);
        if (&type != d_type_p) {
            d_type_p = &type;
            d_passes = IS(type);
        }
        return d_passes;
    }

  private:
    const std::type_info *d_type_p = nullptr;  // the last type met
    bool                  d_passes = false;    // whether it passes `IS`
};

class BasicTableLookup {
  public:
    // `table` when its dynamic type is `BasicTable`; else (or for null)
    // null.
    const tukp::Table *find(const tukp::Table *table)
    {
        return table && d_basic(*table) ? table : nullptr;
    }

  private:
    // Whether `type` is `BasicTable`.
    static bool isBasicTable(const std::type_info &type);

    LastTypeTest<&isBasicTable> d_basic;
};

}  // namespace tukb

#endif
