#ifndef INCLUDED_MEJXA_TABLEADAPTOR
#define INCLUDED_MEJXA_TABLEADAPTOR

// A table an algorithm host lends to a script algorithm for reading and
// writing cells: the script class "TableAdaptor" (type name
// "AlgorithmTableAdaptor"), a `mejxa::ReaderTableAdaptor` with one more
// guarded member, "setValue" (row, column, value): the data-layer table's
// cell write with coercion off, called directly (no scope hook, no
// record), null on success; once withdrawn it fails with "Table is no
// longer valid" in the call context and leaves the cell alone.  The table
// is installed before the construction record (CONSTRUCTOR
// "AlgorithmTableAdaptor" with "name") begins.
//
// Thread safety: the script thread.
//
//   auto output = kyrma::ManagedPtrUtil::make<mejxa::TableAdaptor>(
//       a, engine, context, nullptr, host->getOutputTable(),
//       "nonManagedOutputTable", a);

#include <mejxa_readertableadaptor.h>

namespace mejxa {

class TableAdaptor : public ReaderTableAdaptor {
  public:
    static constexpr const char k_TYPE_NAME[]  = "AlgorithmTableAdaptor";
    static constexpr const char k_CLASS_NAME[] = "TableAdaptor";

    TableAdaptor(zukp::Engine     *engine,
                 mejgc::Context   *context,
                 mejgc::Model     *model,
                 tukp::Table      *table,
                 std::string_view  name,
                 kyrma::Allocator *basicAllocator = nullptr);
    ~TableAdaptor() override;

    // The reader adaptor's description, the class name, then "setValue".
    static void registerScriptMethods(zukt::Blueprint *blueprint);
    static void blueprint(zukt::Blueprint *blueprint)
    {
        registerScriptMethods(blueprint);
    }

    // ---- guarded member

    void setValue(zukt::CallContext *context,
                  int                row,
                  int                column,
                  const kemd::Datum &value);
};

}  // namespace mejxa

#endif
