#ifndef INCLUDED_MEJPI_TABLEADAPTER
#define INCLUDED_MEJPI_TABLEADAPTER

// Any native table that somebody else built (the archive reader's
// "archive") shown to scripts as the script class "TableAdapter", with
// the common table members only.  Its construction is recorded: at
// recording level 2 or 3 one CONSTRUCTOR call "TableAdapter" with the
// arguments "modelId" (the model's node id, -1 without a model) and
// "name"; its script calls are recorded as every table's are.
//
// Thread safety: the script thread.
//
//   auto adapter = kyrma::ManagedPtrUtil::make<mejpi::TableAdapter>(
//                     a, engine, context, model, std::move(table),
//                     "archive", a);

#include <mejpi_tablepartialimp.h>

#include <kyrma_managedptr.h>

#include <string_view>

namespace mejpi {

class TableAdapter : public TablePartialImp {
  public:
    static constexpr const char k_TYPE_NAME[] = "TableAdapter";

    TableAdapter(zukp::Engine                  *engine,
                 mejgc::Context                *context,
                 mejgc::Model                  *model,
                 kyrma::ManagedPtr<tukp::Table> table,
                 std::string_view               name,
                 kyrma::Allocator              *basicAllocator = nullptr);
    ~TableAdapter() override;

    // Adds the common table members.
    static void registerScriptMethods(zukt::Blueprint *blueprint);
};

}  // namespace mejpi

#endif
