#ifndef INCLUDED_MEJX_ROWHISTORYVIEW
#define INCLUDED_MEJX_ROWHISTORYVIEW

// The script class "RowHistoryView": a read-only view that keeps, for each
// row of its base, snapshots taken when a trigger fires on an update of
// that row, shown before the row's live copy.  Triggers are column-change
// conditions ("appendTrigger"(columns, mode)) or expression conditions
// ("appendExpressionTrigger", or "appendTrigger" with one argument),
// tested in order until the first that fires.  Snapshot expressions
// replace chosen columns of later snapshots by computed values.  The
// underlying table is a `tukx::RowHistoryTableTransformer`; the snapshot
// values come from a `tuzx::ExpressionHistorySnapshotRow` shared with it.
//
// An array element of "appendTrigger" that is not a string, undefined
// included, fails the call with "trigger column name must be a <String>"
// and adds nothing.  The view keeps its environment factory's script
// object alive (`getReferences`) as long as it lives.
//
// Thread safety: the script thread.
//
//   auto view = kyrma::ManagedPtrUtil::make<mejx::RowHistoryView>(
//       allocator, engine, context, model, "hist", base, environments, allocator);

#include <mejpi_tablepartialimp.h>

#include <memory>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace mejgc {
class EnvironmentFactory;
class Table;
}
namespace tukx {
class RowHistoryTableTransformer;
}
namespace tuzx {
class ExpressionHistorySnapshotRow;
}
namespace zukt {
class Blueprint;
}

namespace mejx {

class RowHistoryView : public mejpi::TablePartialImp {
  public:
    static constexpr const char k_TYPE_NAME[] = "RowHistoryView";

    RowHistoryView(zukp::Engine              *engine,
                   mejgc::Context            *context,
                   mejgc::Model              *model,
                   std::string_view           name,
                   mejgc::Table              *base,
                   mejgc::EnvironmentFactory *environments,
                   kyrma::Allocator          *basicAllocator = nullptr);
    ~RowHistoryView() override;

    // The common members, the class name, then the class's members.
    static void blueprint(zukt::Blueprint *blueprint);

    // "appendTrigger" over the raw arguments; the element count (two
    // arguments) or null (one) in `*result`, or the error.
    const kemd::Datum &appendTrigger(kemd::ManagedDatum *result,
                                     const kemd::Datum  *arguments,
                                     int                 count);
    void clearTriggers();
    void clearHistory();
    const kemd::Datum &appendExpressionTrigger(kemd::ManagedDatum *result,
                                               const kemd::Datum  &expression);
    void addSnapshotExpression(std::string_view column, std::string_view expression);
    void clearSnapshotExpressions();
    const kemd::Datum &setDefaultRowType(kemd::ManagedDatum *result, int value);
    int  getMaxRowSnapshots() const;
    void setMaxRowSnapshots(kemd::ManagedDatum *result, int max);
    bool getRecording() const;
    void setRecording(bool value);
    bool getShowOnlyHistoryRows() const;
    void setShowOnlyHistoryRows(bool value);

    tukx::RowHistoryTableTransformer *transformer() const { return d_history_p; }

    // The environment factory's script object (every later expression is
    // compiled in an environment it makes), then the common references.
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *references) override;

    void releaseTable() override;

  private:
    // The expression condition of `text`, handed to the transformer.
    void addExpressionCondition(std::string_view text);

    tukx::RowHistoryTableTransformer             *d_history_p;
    mejgc::EnvironmentFactory                    *d_environments_p;
    std::shared_ptr<tuzx::ExpressionHistorySnapshotRow> d_snapshotRow;
};

}  // namespace mejx

#endif
