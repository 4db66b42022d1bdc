#ifndef INCLUDED_MEJXA_READERTABLEADAPTOR
#define INCLUDED_MEJXA_READERTABLEADAPTOR

// A table an algorithm host lends to a script algorithm for reading: the
// script class "ReaderTableAdaptor" (type name
// "AlgorithmReaderTableAdaptor"), a data-layer script table over a
// borrowed `tukp::Table` that it never frees.  Its own members check the
// loan first and fail with "Table is no longer valid" once the lender has
// withdrawn it:
// - "getValue", "columnName", "columnExists": the data-layer table's
//   workers (scope hook, transaction check, recorded as any table's);
// - "columnIndex" and the read-only "rows", "columns": the table itself,
//   directly, unrecorded.
// A failing guard touches neither table nor base and records nothing; its
// placeholder results (-1 for "rows", "columns", "columnIndex", false for
// "columnExists") never reach the script.
//
// Withdrawal: `invalidate` (the lender's end of a call), or the close of a
// `mejxa::TableLoan` the adaptor joined (the host releases its tables).
// Either way the adaptor also detaches its observers from the table and
// drops its reference, and every inherited member but the identity ones
// fails with the same text from then on: nothing reaches a table after the
// loan.  The construction is recorded (CONSTRUCTOR, the type name, the
// string "name").  The adaptor is not entered in the context's object
// list: it is a loan, not an object of the context.
//
// Requires: the table outlives the loan.  Thread safety: the script thread.
//
//   auto reader = kyrma::ManagedPtrUtil::make<mejxa::ReaderTableAdaptor>(
//                     a, engine, context, nullptr, table, "reader", a);
//   mejxa::ReaderTableAdaptor *lent = reader.get();
//   auto object = zuki::FactoryUtil::create(engine, std::move(reader));
//   ...  // the script reads it
//   lent->invalidate();

#include <mejxa_tableloan.h>

#include <mejpi_tablepartialimp.h>

#include <memory>
#include <string_view>

namespace mejxa {

class ReaderTableAdaptor : public mejpi::TablePartialImp, public LentTable {
  public:
    static constexpr const char k_TYPE_NAME[]  = "AlgorithmReaderTableAdaptor";
    static constexpr const char k_CLASS_NAME[] = "ReaderTableAdaptor";

    // An adaptor named `name` over `table` (borrowed, not null), of
    // `context`, in `model` (null for loans).
    ReaderTableAdaptor(zukp::Engine     *engine,
                       mejgc::Context   *context,
                       mejgc::Model     *model,
                       tukp::Table      *table,
                       std::string_view  name,
                       kyrma::Allocator *basicAllocator = nullptr);
    ~ReaderTableAdaptor() override;

    // The data-layer table members, then the class name, then the guarded
    // members in place of the inherited ones.
    static void registerScriptMethods(zukt::Blueprint *blueprint);
    static void blueprint(zukt::Blueprint *blueprint)
    {
        registerScriptMethods(blueprint);
    }

    // Ends the loan of the table to this adaptor; again: nothing.
    void invalidate();

    // Joins `loan`, whose close withdraws this adaptor.
    void joinLoan(std::shared_ptr<TableLoan> loan);

    bool isValid() const { return d_valid; }

    // ---- LentTable

    void withdraw() override { invalidate(); }

    // ---- guarded members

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

  protected:
    // The base-object form: the base, the flag and the table installed
    // under `typeName`; the derived class records its own construction.
    ReaderTableAdaptor(zukp::Engine     *engine,
                       mejgc::Context   *context,
                       mejgc::Model     *model,
                       tukp::Table      *table,
                       std::string_view  name,
                       std::string_view  typeName,
                       kyrma::Allocator *basicAllocator);

    // Reads the recording settings and records the construction as
    // `label` with the argument "name", installing `table` (null: none)
    // inside the record.
    void recordConstruction(const char       *label,
                            std::string_view  name,
                            tukp::Table      *table = nullptr);

    // Installs `table` without taking it over.
    void installTable(tukp::Table *table);

  private:
    bool                       d_valid;
    std::shared_ptr<TableLoan> d_loan;
};

}  // namespace mejxa

#endif
