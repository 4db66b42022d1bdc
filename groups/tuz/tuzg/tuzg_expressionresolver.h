#ifndef INCLUDED_TUZG_EXPRESSIONRESOLVER
#define INCLUDED_TUZG_EXPRESSIONRESOLVER

// The record resolver a group template hands its record expression set:
// names the set does not know itself ("../" references to ancestors'
// named summaries) are asked of the template's `resolveName`.
//
// Thread safety: the script thread.

#include <tuzr_recordexpressionsetresolver.h>

namespace tuzg {

class BucketDescriptor;

class ExpressionResolver : public tuzr::RecordExpressionSetResolver {
  public:
    explicit ExpressionResolver(BucketDescriptor *descriptor = nullptr)
    : d_descriptor_p(descriptor)
    {}

    void setDescriptor(BucketDescriptor *descriptor) { d_descriptor_p = descriptor; }

    bool resolve(RecordAccessor *accessor, std::string_view name) override;

  private:
    BucketDescriptor *d_descriptor_p;
};

}  // namespace tuzg

#endif
