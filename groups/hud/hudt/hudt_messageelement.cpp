#include <hudt_messageelement.h>

#include <kyrma_defaultallocator.h>

namespace hudt {

MessageElement::MessageElement(kyrma::Allocator *basicAllocator)
: d_type(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_data(basicAllocator)
{
}

MessageElement::MessageElement(std::string_view type, kyrma::Allocator *basicAllocator)
: d_type(type, kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_data(basicAllocator)
{
}

MessageElement::MessageElement(std::string_view  type,
                               const kuwb::Blob &data,
                               kyrma::Allocator *basicAllocator)
: d_type(type, kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_data(data, basicAllocator)
{
}

MessageElement::MessageElement(const MessageElement &original,
                               kyrma::Allocator     *basicAllocator)
: d_type(original.d_type, kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_data(original.d_data, basicAllocator)
{
}

}  // namespace hudt
