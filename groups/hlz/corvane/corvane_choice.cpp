#include <corvane_choice.h>

#include <kyrma_defaultallocator.h>

namespace corvane {

ChoiceUtil::allocator_type ChoiceUtil::allocator(kyrma::Allocator *basicAllocator)
{
    return allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator));
}

}  // namespace corvane
