#ifndef INCLUDED_TUZX_EXPRESSIONHISTORYCONDITION
#define INCLUDED_TUZX_EXPRESSIONHISTORYCONDITION

// A history condition that fires when the value of an expression over a
// row's current values changes.  The view's state datum of the row holds
// the last value: the first evaluation for a row (state nil) only records
// the value; a later different value fires and is recorded, except a
// change away from nil, which is recorded without firing (so 5 to nil
// fires once and nil to 7 does not).  The expression may read the value
// last recorded for the row as "__lastValue".  An expression text holding
// a NUL byte is refused at `attach` (logged): the condition never fires.
//
// Thread safety: one thread, the view's.
//
//   tuzx::ExpressionHistoryCondition condition("round(price, 0)", id,
//                                              allocator, environment);
//   view.addCondition(std::move(managedCondition));

#include <tukx_historycondition.h>

#include <tuzr_recordexpressionset.h>

#include <kemd_manageddatum.h>

#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>

namespace tuzz {
class LumoEnvironment;
}

namespace tuzx {

class ExpressionHistoryCondition : public tukx::HistoryCondition {
  public:
    // The condition of `expression` (copied) under `namespaceId` in
    // `environment` (may be null); no set until `attach`.
    ExpressionHistoryCondition(std::string_view                       expression,
                               int                                    namespaceId,
                               kyrma::Allocator                      *basicAllocator,
                               std::shared_ptr<tuzz::LumoEnvironment> environment);
    ExpressionHistoryCondition(const ExpressionHistoryCondition &) = delete;
    ExpressionHistoryCondition &operator=(const ExpressionHistoryCondition &) =
                                                                        delete;
    ~ExpressionHistoryCondition() override;

    // Makes the set at the first call; every call passes `table`'s column
    // names to it, which compiles the expression.  Returns 0.
    int attach(const tukp::Table &table) override;

    // Whether the expression's value over `current` moved away from the
    // non-nil value in `*state`; `*state` receives the new value whenever
    // it differs.  `previous` and `changed` are not used.  False before the
    // first `attach`.
    bool isTriggered(kemd::ManagedDatum        *state,
                     const tukp::DataRow       &previous,
                     const tukp::DataRow       &current,
                     const tukp::IndexRangeSet &changed) override;

    // The columns the expression reads (none before the first `attach`).
    void appendColumns(std::pmr::vector<int> *columns) const override;

    std::string_view expression() const { return d_expression; }

  private:
    kyrma::Allocator                          *d_allocator_p;
    std::pmr::string                           d_expression;
    std::shared_ptr<tuzz::LumoEnvironment>     d_environment_sp;
    int                                        d_namespaceId;
    std::shared_ptr<tuzr::RecordExpressionSet> d_recordSet_sp;
    tuzr::RecordExpressionSet::Handle         *d_handle_p;
    kemd::ManagedDatum                         d_lastValue;
};

}  // namespace tuzx

#endif
