#ifndef INCLUDED_MEJXA_BASICTABLEADAPTOR
#define INCLUDED_MEJXA_BASICTABLEADAPTOR

// The output table an algorithm host lends to a script algorithm that
// manages its rows: the script class "BasicTableAdaptor" (type name
// "AlgorithmBasicTableAdaptor"), a writable data-layer script table over
// the host's borrowed `tukb::BasicTable`, which it never frees.  Its own
// members check the loan first and fail with "Table is no longer valid"
// once it is withdrawn:
// - "getValue", "columnName", "columnExists" and the six edits
//   "insertRows", "moveRow", "removeRows", "insertColumn", "moveColumn",
//   "removeColumns": the writable table's workers (scope hook, records,
//   bounds texts; `mejpi::MutableTablePartialImp`), so a move to the row
//   itself or the one after it does not reach the table, and
//   "insertColumn" tests the column before the type;
// - "setValue" (coercion off), "columnIndex", "rows", "columns": the table
//   itself, directly, unrecorded.
// It stays usable after the algorithm call that lent it; it is withdrawn
// only when the host releases its tables (the close of the
// `mejxa::TableLoan` it joined): it then detaches its observers, drops the
// table, and every inherited member but the identity ones fails with the
// same text.  The construction is recorded (CONSTRUCTOR
// "AlgorithmBasicTableAdaptor" with "name"), the table installed inside
// the record.
//
// Requires: the table outlives the loan.  Thread safety: the script thread.
//
//   auto output = kyrma::ManagedPtrUtil::make<mejxa::BasicTableAdaptor>(
//       a, engine, context, nullptr, basicTable, "ManagedOutputTable", a);
//   output->joinLoan(loan);

#include <mejxa_tableloan.h>

#include <mejpi_mutabletablepartialimp.h>

#include <memory>
#include <string_view>

namespace tukb {
class BasicTable;
}

namespace mejxa {

class BasicTableAdaptor : public mejpi::MutableTablePartialImp,
                          public LentTable {
  public:
    static constexpr const char k_TYPE_NAME[]  = "AlgorithmBasicTableAdaptor";
    static constexpr const char k_CLASS_NAME[] = "BasicTableAdaptor";

    // An adaptor named `name` over `table` (borrowed, not null).
    BasicTableAdaptor(zukp::Engine     *engine,
                      mejgc::Context   *context,
                      mejgc::Model     *model,
                      tukb::BasicTable *table,
                      std::string_view  name,
                      kyrma::Allocator *basicAllocator = nullptr);
    ~BasicTableAdaptor() override;

    // The writable table's description, the class name, then the guarded
    // members in place of the inherited ones.
    static void registerScriptMethods(zukt::Blueprint *blueprint);
    static void blueprint(zukt::Blueprint *blueprint)
    {
        registerScriptMethods(blueprint);
    }

    // Joins `loan`, whose close withdraws this adaptor.
    void joinLoan(std::shared_ptr<TableLoan> loan);

    bool isValid() const { return d_valid; }

    // ---- LentTable

    // Withdraws the adaptor for good; again: nothing.
    void withdraw() override;

    // ---- guarded members

    void setValue(zukt::CallContext *context,
                  int                row,
                  int                column,
                  const kemd::Datum &value);
    const kemd::Datum &getValue(kemd::ManagedDatum *result,
                                int                 row,
                                int                 column) const;
    const kemd::Datum &columnName(kemd::ManagedDatum *result,
                                  int                 column) const;
    int  columnIndex(kemd::ManagedDatum *result, std::string_view name) const;
    bool columnExists(kemd::ManagedDatum *result,
                      std::string_view    name) const;
    int  rows(kemd::ManagedDatum *result) const;
    int  columns(kemd::ManagedDatum *result) const;
    void insertRows(kemd::ManagedDatum *result, int row, int count);
    void moveRow(kemd::ManagedDatum *result, int row, int destination);
    void removeRows(kemd::ManagedDatum *result, int row, int count);
    void insertColumn(kemd::ManagedDatum *result,
                      int                 column,
                      std::string_view    name,
                      int                 type);
    void moveColumn(kemd::ManagedDatum *result, int column, int destination);
    void removeColumns(kemd::ManagedDatum *result, int column, int count);

  private:
    // Whether the adaptor is valid; stores the failure in `*result` if not.
    bool check(kemd::ManagedDatum *result) const;

    bool                       d_valid;
    std::shared_ptr<TableLoan> d_loan;
};

}  // namespace mejxa

#endif
