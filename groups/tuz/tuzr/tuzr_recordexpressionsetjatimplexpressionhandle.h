#ifndef INCLUDED_TUZR_RECORDEXPRESSIONSETJATIMPLEXPRESSIONHANDLE
#define INCLUDED_TUZR_RECORDEXPRESSIONSETJATIMPLEXPRESSIONHANDLE

// The expression handle of the expression-language implementation: the
// text as compiled, the base set's handle (owned by the base set), the
// base set and the column list, which the owning set refreshes after each
// compilation against new columns.
//
// Thread safety: one thread, the set's.

#include <tuzr_recordexpressionsetexpressionhandle.h>

#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace jatw {
class ExpressionHandle;
class ExpressionSet;
}
namespace kyrma {
class Allocator;
}

namespace tuzr {

class RecordExpressionSetJatImplExpressionHandle
: public RecordExpressionSetExpressionHandle {
  public:
    RecordExpressionSetJatImplExpressionHandle(std::string_view        text,
                                               jatw::ExpressionHandle *handle,
                                               jatw::ExpressionSet    *set,
                                               kyrma::Allocator *basicAllocator
                                                                    = nullptr);
    RecordExpressionSetJatImplExpressionHandle(
                     const RecordExpressionSetJatImplExpressionHandle &) = delete;
    RecordExpressionSetJatImplExpressionHandle &
    operator=(const RecordExpressionSetJatImplExpressionHandle &) = delete;
    ~RecordExpressionSetJatImplExpressionHandle() override;

    const kemd::Datum      &value() override;
    const std::vector<int> &columns() const override { return d_columns; }
    void namedExpressions(Names *names) const override;
    void variables(Names *names) const override;
    void externalNames(Names *names) const override;

    // Lists again the columns the expression reads, by a column entry of
    // the base set or by letter position.
    void updateColumns();

    const std::pmr::string &text() const { return d_text; }
    jatw::ExpressionHandle *handle() const { return d_handle_p; }

  private:
    void names(Names *names, int kind) const;

    std::pmr::string        d_text;
    jatw::ExpressionHandle *d_handle_p;
    jatw::ExpressionSet    *d_set_p;
    std::vector<int>        d_columns;
};

}  // namespace tuzr

#endif
