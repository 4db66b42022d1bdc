#ifndef INCLUDED_MEJX_INDEXTABLE
#define INCLUDED_MEJX_INDEXTABLE

// The script class "IndexTable": a table that scripts fill themselves and
// whose rows are found by key.  Its underlying table is a
// `tukb::IndexedTable`, keyed by the column named at construction or, with
// no name, without a key column reference.  Besides the common and editing
// members (`mejpi::MutableTablePartialImp`) it answers two key lookups,
// each after the cell-value check of the key (`mejx::CellValueCheck`: a
// script object, array, function or undefined is refused, the answer is
// -1):
// - "getRecordIndex" (key): the key's row; an absent key first gets a new
//   row, which its observers learn of as one row-insert event;
// - "recordIndex" (key): the key's row, or -1 when absent (no change).
// Both are recorded with the argument "key".  The construction record
// holds "modelId", "name" and, only when given, "columnName".
//
// Thread safety: the script thread.
//
//   auto table = kyrma::ManagedPtrUtil::make<mejx::IndexTable>(
//           allocator, engine, context, model, "quotes", "id", allocator);
//   int row = table->getRecordIndex(&result, key);

#include <mejpi_mutabletablepartialimp.h>

#include <optional>
#include <string_view>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace tukb {
class IndexedTable;
}
namespace zukt {
class Blueprint;
}

namespace mejx {

class IndexTable : public mejpi::MutableTablePartialImp {
  public:
    static constexpr const char k_TYPE_NAME[] = "IndexTable";

    // An empty table named `name` of `model`, keyed by the column named
    // `columnName` when one is given.
    IndexTable(zukp::Engine                    *engine,
               mejgc::Context                  *context,
               mejgc::Model                    *model,
               std::string_view                 name,
               std::optional<std::string_view>  columnName,
               kyrma::Allocator                *basicAllocator = nullptr);
    ~IndexTable() override;

    // The common and editing members, the class name, then the lookups.
    static void blueprint(zukt::Blueprint *blueprint);

    int getRecordIndex(kemd::ManagedDatum *result, const kemd::Datum &key);
    int recordIndex(kemd::ManagedDatum *result, const kemd::Datum &key);

    // Drops the typed pointer, then releases as writable tables do.
    void releaseTable() override;

    tukb::IndexedTable *indexedTable() const { return d_indexed_p; }

  private:
    tukb::IndexedTable *d_indexed_p;
};

}  // namespace mejx

#endif
