#ifndef INCLUDED_TUJG_EXPRESSIONTEMPLATESELECTOR
#define INCLUDED_TUJG_EXPRESSIONTEMPLATESELECTOR

// A template selector that evaluates one expression against the row: a
// string result is the template name, anything else (number, boolean,
// error, null) names nothing.  The record expression set is made at the
// first `setTable` and recompiled against the column names at every one.
// A lone quoted string (no quote or backslash inside) names the same
// template for every row: it is evaluated once per binding, not per row,
// and where the set would give its text unchanged (`namesWithoutSet`) no
// set is made at all: the string is its name from the first binding on.
//
// Thread safety: none; the script thread.
//
//   tujg::ExpressionTemplateSelector selector("IF(Qty > 1, 'big', 'x')",
//                                             environment, namespaceId);
//   selector.setTable(&storage);
//   kemd::ManagedDatum name;
//   if (0 == selector.select(&name, row)) { use(name.datum().theString()); }

#include <tujg_recordtemplateselector.h>

#include <kemd_manageddatum.h>

#include <memory>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace tuzr {
class RecordExpressionSet;
class RecordExpressionSetExpressionHandle;
}

namespace tuzz {
class LumoEnvironment;
}

namespace tujg {

class ExpressionTemplateSelector : public RecordTemplateSelector {
  public:
    ExpressionTemplateSelector(std::string_view                        text,
                               std::shared_ptr<tuzz::LumoEnvironment> environment,
                               int                                     namespaceId,
                               kyrma::Allocator *basicAllocator = nullptr);

    ~ExpressionTemplateSelector() override;

    void setTable(const tukp::Table *table) override;
    int  select(kemd::ManagedDatum *result, int row) override;
    int  columns(std::vector<int> *columns) const override;
    void expression(std::string *text) const override;
    // Once a literal reading nothing of the row has been selected.
    bool isConstant() const override { return d_haveConstant; }

    // Whether `text` is one quoted string with no quote or backslash in it.
    static bool isPlainStringLiteral(std::string_view text);

    // Whether `text` is such a literal that the set would compile as it
    // is: its value is the text between the quotes, found with no set.
    static bool namesWithoutSet(std::string_view text);

  private:
    void createSet();

    kyrma::Allocator                           *d_allocator_p;
    std::shared_ptr<tuzz::LumoEnvironment>      d_environment;
    std::shared_ptr<tuzr::RecordExpressionSet>  d_recordExpressionSet;
    int                                         d_namespaceId;
    tuzr::RecordExpressionSetExpressionHandle  *d_handle_p = nullptr;
    std::string                                 d_text;
    const tukp::Table                          *d_table_p  = nullptr;
    bool                                        d_isLiteral;
    bool                                        d_withoutSet;
    bool                                        d_haveConstant = false;
    int                                         d_constantResult = -1;
    kemd::ManagedDatum                          d_constant;
};

}  // namespace tujg

#endif
