#include <hudt_message.h>

#include <kyrma_defaultallocator.h>

namespace hudt {

Message::Message(kyrma::Allocator *basicAllocator)
: d_options(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_payload(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

Message::Message(const Message &original, kyrma::Allocator *basicAllocator)
: d_options(original.d_options, kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_payload(original.d_payload, kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

}  // namespace hudt
