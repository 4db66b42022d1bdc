#ifndef INCLUDED_TUKX_STORAGEVIEWLOOKUP
#define INCLUDED_TUKX_STORAGEVIEWLOOKUP

// Tells whether a table is a `tukx::StorageTableTransformer` over a basic
// table, for readers that then read the cells of the base's columns in the
// base's row (see `StorageTableTransformer::basicBase`) instead of through
// the view's virtual reads.  The answer for the last dynamic type met is
// kept, so a reader that meets the same kind of table row after row pays
// one comparison and one call per table.
//
// Thread safety: one lookup per thread.
//
//   tukx::StorageViewLookup lookup;
//   if (const tukx::StorageTableTransformer *view = lookup.find(anyTable)) {
//       const tukb::BasicTable *base = view->basicBase();  // never null
//   }

#include <tukp_table.h>

#include <typeinfo>

namespace tukx {

class StorageTableTransformer;

class StorageViewLookup {
  public:
    // `table` when its dynamic type is `StorageTableTransformer` and its
    // base is a basic table; else (or for null) null.
    const StorageTableTransformer *find(const tukp::Table *table)
    {
        if (!table) {
            return nullptr;
        }
        const std::type_info &type = typeid(*table);
        if (&type != d_type_p) {
            d_type_p = &type;
            d_view   = isStorageView(type);
        }
        return d_view ? overBasicTable(table) : nullptr;
    }

  private:
    // Whether `type` is `StorageTableTransformer`.
    static bool isStorageView(const std::type_info &type);

    // `table`, a storage view, when its base is a basic table, else null.
    static const StorageTableTransformer *overBasicTable(const tukp::Table *table);

    const std::type_info *d_type_p = nullptr;  // the last type met
    bool                  d_view   = false;    // whether it is a storage view
};

}  // namespace tukx

#endif
