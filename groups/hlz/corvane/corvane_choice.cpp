/*
 * Forwards to MessageUtil, so choices and records treat allocator pointers alike.
 */
#include <corvane_choice.h>

namespace corvane {

ChoiceUtil::allocator_type ChoiceUtil::allocator(kyrma::Allocator *basicAllocator)
{
    return MessageUtil::allocator(basicAllocator);
}

}  // namespace corvane
