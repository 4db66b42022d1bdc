#ifndef INCLUDED_TUKX_STORAGEHOLDER
#define INCLUDED_TUKX_STORAGEHOLDER

// What a table offers that shows a storage view's rows and columns as its
// own, at the same indexes (the storage view itself, or a table that reads
// and writes through to one): that storage view.  A view over such a
// table may bind a column to one of the storage's own columns and read and
// write its cells in place, without the chain of calls in between.
//
// Thread safety: that of the table.
//
//   if (auto *holder = dynamic_cast<tukx::StorageHolder *>(base)) {
//       tukx::StorageTableTransformer *storage = holder->heldStorage();
//   }

namespace tukx {

class StorageTableTransformer;

class StorageHolder {
  public:
    virtual ~StorageHolder();

    // The storage view whose cells this table shows; never null.
    virtual StorageTableTransformer *heldStorage() const = 0;
};

}  // namespace tukx

#endif
