#ifndef INCLUDED_TUZX_EQUATIONFILTERCRITERION
#define INCLUDED_TUZX_EQUATIONFILTERCRITERION

// A row filter criterion that keeps a row when an expression-language
// equation, evaluated against the row, is true.  The equation runs in a
// record expression set made at the first `bind` and shared by every copy
// made afterwards (copies share the set and the equation's handle) until a
// copy is bound: a criterion bound while it shares its set compiles into a
// set of its own, so that binding one never changes what another reads.
// A value whose truth is undetermined (nil, an error, a text without a
// number, an equation that does not compile) rejects the row.  An equation text that
// holds a NUL byte is refused at `bind` (logged, see
// `ExpressionSetUtil::isWhole`): it passes no row.
//
// Equality is by the equation text (bytes); the hash is the seeded
// SpookyHash of the text and its length as a 4-byte word (nothing for an
// empty text); the configuration datum is {"type": "equation",
// "equation": text}.
//
// Thread safety: one thread, the view's; evaluation changes the shared
// set's cached values, so copies that share a set share that thread.
//
//   tuzx::EquationFilterCriterion criterion("price * qty > 100",
//                                           environment, namespaceId);
//   criterion.bind(table);
//   bool passes = criterion.evaluate(tukp::RowRef{&table, 3});

#include <tukf_filtercriterion.h>

#include <tuzr_recordexpressionset.h>

#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>

namespace tuzz {
class LumoEnvironment;
}

namespace tuzx {

class EquationFilterCriterion : public tukf::FilterCriterion {
  public:
    // The criterion of `equation` (copied), resolving outside names in
    // `environment` (may be null) under `namespaceId`; no set until `bind`.
    EquationFilterCriterion(std::string_view                        equation,
                            std::shared_ptr<tuzz::LumoEnvironment>  environment,
                            int                                     namespaceId,
                            kyrma::Allocator *basicAllocator = nullptr);

    // Shares `original`'s environment, set and handle; copies its text.
    EquationFilterCriterion(const EquationFilterCriterion &original,
                            kyrma::Allocator *basicAllocator = nullptr);

    EquationFilterCriterion &operator=(const EquationFilterCriterion &) =
                                                                      delete;
    ~EquationFilterCriterion() override;

    // Makes the set at the first call or while the set is shared with a
    // copy, then passes `table`'s column names to it (which compiles the
    // equation against them).
    void bind(const tukp::Table &table) override;

    kyrma::ManagedPtr<tukf::FilterCriterion>
    clone(kyrma::Allocator *allocator) const override;

    // The columns the compiled equation reads, ascending; none before the
    // first `bind`.
    void appendDependentColumns(std::pmr::vector<int> *columns) const override;

    // Whether the equation is true for `row`; false before the first
    // `bind`.
    bool evaluate(const tukp::RowRef &row) const override;

    bool isEqual(const tukf::FilterCriterion &other) const override;

    std::uint32_t hash() const override;

    void toDatum(kemd::ManagedDatum *result) const override;

    std::string_view equation() const { return d_equation; }
    int              namespaceId() const { return d_namespaceId; }

    // The shared set (null before the first `bind`) and the handle in it.
    const std::shared_ptr<tuzr::RecordExpressionSet> &recordExpressionSet() const
    {
        return d_recordExpressionSet_sp;
    }
    const tuzr::RecordExpressionSet::Handle *handle() const { return d_handle_p; }

  private:
    kyrma::Allocator                          *d_allocator_p;
    std::shared_ptr<tuzz::LumoEnvironment>     d_environment_sp;
    std::shared_ptr<tuzr::RecordExpressionSet> d_recordExpressionSet_sp;
    int                                        d_namespaceId;
    tuzr::RecordExpressionSet::Handle         *d_handle_p;
    std::pmr::string                           d_equation;
};

}  // namespace tuzx

#endif
