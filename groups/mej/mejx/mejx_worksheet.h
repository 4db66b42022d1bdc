#ifndef INCLUDED_MEJX_WORKSHEET
#define INCLUDED_MEJX_WORKSHEET

// The script class "Worksheet": a writable table whose worksheet columns
// carry column and cell formulas, with named variables beside it.  It is
// made with or without a base table; with one, the base's B columns come
// first (read through) and only columns B.. are worksheet columns, and the
// object's type name is "WorksheetView" (its script class stays
// "Worksheet").  The underlying table is a
// `tuzw::WorksheetTableTransformer` that the worksheet ties into its
// model's environment through a `WorksheetEnvironmentEntry`: registered
// under its name in the environment's namespace (when the name is free)
// and appended to the computable list, so every compute pass computes it.
// The entry lives as long as the underlying table does.
//
// Structural edits that address base columns (inserting below B, moving
// or removing base columns) are refused with the editing text of that
// edit and change nothing.
//
// Thread safety: the script thread.
//
//   auto sheet = kyrma::ManagedPtrUtil::make<mejx::Worksheet>(
//                 allocator, engine, context, model, "calc", base, allocator);

#include <mejpi_mutabletablepartialimp.h>

#include <tuzz_lumoenvironment.h>

#include <kyrma_managedptr.h>

#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_set>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace mejgc {
class Table;
}
namespace tukp {
class Table;
}
namespace tuzw {
class WorksheetTableTransformer;
}
namespace zukt {
class Blueprint;
class CallContext;
}

namespace mejx {

// Ties one worksheet's transformer into its model's environment; owns the
// transformer and undoes the ties when destroyed.
class WorksheetEnvironmentEntry {
  public:
    // Builds the transformer over `base` (may be empty) from `allocator`,
    // registers it under `name` (when not empty and not taken) and appends
    // it to `environment`'s computable list.  `environment` empty (a
    // released model): an environment of the entry's own stands in, so the
    // transformer still has a neighbourhood, and no pass ever runs it.
    WorksheetEnvironmentEntry(std::shared_ptr<tuzz::LumoEnvironment> environment,
                              std::string_view                       name,
                              kyrma::ManagedPtr<tukp::Table>         base,
                              kyrma::Allocator                      *allocator);
    WorksheetEnvironmentEntry(const WorksheetEnvironmentEntry &) = delete;
    WorksheetEnvironmentEntry &operator=(const WorksheetEnvironmentEntry &) = delete;
    ~WorksheetEnvironmentEntry();

    tuzw::WorksheetTableTransformer *transformer() const
    {
        return d_transformer.get();
    }
    bool isRegistered() const { return d_registered; }
    bool isListed() const { return d_listed; }

  private:
    kyrma::Allocator                                 *d_allocator_p;
    std::shared_ptr<tuzz::LumoEnvironment>            d_environment;
    std::pmr::string                                  d_name;
    kyrma::ManagedPtr<tuzw::WorksheetTableTransformer> d_transformer;
    tuzz::LumoEnvironment::ComputableHandle           d_position_p;
    bool                                              d_listed;
    bool                                              d_registered;
};

class Worksheet : public mejpi::MutableTablePartialImp {
  public:
    static constexpr const char k_CLASS_NAME[]     = "Worksheet";
    static constexpr const char k_BASE_TYPE_NAME[] = "WorksheetView";

    // `base` null: the plain form.
    Worksheet(zukp::Engine     *engine,
              mejgc::Context   *context,
              mejgc::Model     *model,
              std::string_view  name,
              mejgc::Table     *base,
              kyrma::Allocator *basicAllocator = nullptr);
    ~Worksheet() override;

    // The common and editing members, the guarded structural edits, the
    // worksheet's own methods, then the class name.
    static void blueprint(zukt::Blueprint *blueprint);

    // ---- script methods
    void setCellFormula(kemd::ManagedDatum *result, int row, int column,
                        std::string_view formula);
    void clearCell(kemd::ManagedDatum *result, int row, int column);
    void setColumnFormula(kemd::ManagedDatum *result, int column,
                          std::string_view formula);
    void setVariable(std::string_view name, std::string_view formula);
    const kemd::Datum &getVariableValue(kemd::ManagedDatum *result,
                                        std::string_view    name);
    const kemd::Datum &getVariables(kemd::ManagedDatum *result);
    bool isWorksheetColumn(int column);
    const kemd::Datum &getColumnFormula(kemd::ManagedDatum *result, int column);
    const kemd::Datum &getCellFormula(kemd::ManagedDatum *result, int row,
                                      int column);
    void forceCompute();
    void setColumnImmediateCompute(zukt::CallContext *context, int column,
                                   bool immediateCompute);

    // ---- structural edits refused on base columns
    void guardedInsertColumn(kemd::ManagedDatum *result, int column,
                             std::string_view name, int type);
    void guardedMoveColumn(kemd::ManagedDatum *result, int column, int destination);
    void guardedMoveColumns(kemd::ManagedDatum *result, int destination,
                            int source, int count);
    void guardedRemoveColumns(kemd::ManagedDatum *result, int column, int count);

    // The number of base columns now (0 once released).
    int numBaseColumns() const;

    tuzw::WorksheetTableTransformer *transformer() const { return d_transformer_p; }

    // ---- ObjectPartialImp and TablePartialImp
    void appendStatistics(kemd::DatumMapOwningKeysBuilder *map) const override;
    void releaseTable() override;

  private:
    // The failing text of the cell check, or empty when it passes.
    std::string cellCheck(int row, int column) const;
    // The transaction check, then the cell check; false with its text in
    // `*result` when that fails.
    bool        checkCell(kemd::ManagedDatum *result, int row, int column);
    std::string worksheetColumnCheck(int column) const;
    bool        inWorksheetColumns(int column) const;
    // Records a refused structural edit under `label` and stores `text`.
    void refuseEdit(kemd::ManagedDatum *result, const char *label,
                    const std::string &text);

    tuzw::WorksheetTableTransformer *d_transformer_p;
    std::pmr::unordered_set<std::pmr::string> d_variableNames;
};

}  // namespace mejx

#endif
