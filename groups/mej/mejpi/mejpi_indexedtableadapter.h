#ifndef INCLUDED_MEJPI_INDEXEDTABLEADAPTER
#define INCLUDED_MEJPI_INDEXEDTABLEADAPTER

// A keyed native table that somebody else built (the archive reader's
// "instances") shown to scripts as the script class "IndexedTableAdapter":
// the common table members plus "findKey", the row of a key (-1 when
// absent).  The adapter never records its calls (it does not initialise
// recording), and "findKey" only forwards to the table: no scope hook, no
// transaction test.  Once disposed, "findKey" fails with DISPOSED_OBJECT
// and never reaches the released table.
//
// Thread safety: the script thread.
//
//   auto adapter = kyrma::ManagedPtrUtil::make<mejpi::IndexedTableAdapter>(
//                     a, engine, context, nullptr, std::move(table),
//                     "instances", a);

#include <mejpi_tablepartialimp.h>

#include <kyrma_managedptr.h>

#include <string_view>

namespace tukb {
class IndexedTable;
}

namespace mejpi {

class IndexedTableAdapter : public TablePartialImp {
  public:
    static constexpr const char k_TYPE_NAME[] = "IndexedTableAdapter";

    IndexedTableAdapter(zukp::Engine                         *engine,
                        mejgc::Context                       *context,
                        mejgc::Model                         *model,
                        kyrma::ManagedPtr<tukb::IndexedTable> table,
                        std::string_view                      name,
                        kyrma::Allocator *basicAllocator = nullptr);
    ~IndexedTableAdapter() override;

    // Adds the common table members, then "findKey".
    static void registerScriptMethods(zukt::Blueprint *blueprint);

    // The row of `key` in the table's key index, -1 when absent.
    int findKey(const kemd::Datum &key) const;

    // The shown table (kept after disposal, no longer held then).
    tukb::IndexedTable *indexedTable() const { return d_indexedTable_p; }

  private:
    tukb::IndexedTable *d_indexedTable_p;
};

}  // namespace mejpi

#endif
