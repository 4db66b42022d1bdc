#ifndef INCLUDED_TUZG_EXPRESSIONBUCKETIZER
#define INCLUDED_TUZG_EXPRESSIONBUCKETIZER

// Splits rows by two expressions of the row: the group-by expression gives
// the group value, the template-id expression the template.  The
// expressions are compiled into the bucketizer's own record expression set
// at the first `bind`, which also defines "__nodeDepth" (the depth of the
// bucket being split); every `bind` refreshes the column names.  An
// expression that fails gives its error value as group value or template.
//
// Thread safety: the script thread; the set holds one record at a time.

#include <tuzg_bucketizer.h>

#include <memory>
#include <string>
#include <string_view>

namespace tuzr {
class RecordExpressionSet;
class RecordExpressionSetExpressionHandle;
}
namespace tuzz {
class LumoEnvironment;
}

namespace tuzg {

class ExpressionBucketizer : public Bucketizer {
  public:
    ExpressionBucketizer(std::string_view                       groupBy,
                         std::string_view                       templateId,
                         int                                    namespaceId,
                         kyrma::Allocator                      *basicAllocator,
                         std::shared_ptr<tuzz::LumoEnvironment> environment);
    ~ExpressionBucketizer() override;

    void bind(const tukp::Table &table) override;
    void bucketize(kemd::ManagedDatum *templateId,
                   kemd::ManagedDatum *groupValue,
                   const TableRow     &row,
                   Bucket             *bucket) override;
    bool dependsOnColumns(const tukt::IndexRange &columns) const override;
    void collectColumns(std::vector<int> *columns) const override;

  private:
    kyrma::Allocator                           *d_allocator_p;
    std::shared_ptr<tuzz::LumoEnvironment>      d_environment;
    int                                         d_namespaceId;
    std::string                                 d_groupBy;
    std::string                                 d_templateId;
    std::shared_ptr<tuzr::RecordExpressionSet>  d_expressionSet;
    tuzr::RecordExpressionSetExpressionHandle  *d_templateHandle_p;
    tuzr::RecordExpressionSetExpressionHandle  *d_groupHandle_p;
    const tukp::Table                          *d_table_p;
};

}  // namespace tuzg

#endif
