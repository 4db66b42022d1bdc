#include <meft_kivlscopedattributecontainer.h>

#include <kemb_printutil.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <ostream>

namespace meft {

KivlScopedAttributeContainer::KivlScopedAttributeContainer(
                                              kyrma::Allocator *basicAllocator)
: d_attributes(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_context_p(nullptr)
, d_position()
{}

KivlScopedAttributeContainer::~KivlScopedAttributeContainer()
{
    if (d_position != kivl_AttributeContext::iterator()) {
        d_context_p->removeAttributes(d_position);
        d_position  = kivl_AttributeContext::iterator();
        d_context_p = nullptr;
    }
}

bool KivlScopedAttributeContainer::addAttribute(
                                              const kivl_Attribute &attribute)
{
    if (hasValue(attribute)) {
        return false;
    }
    d_attributes.push_back(attribute);
    return true;
}

void KivlScopedAttributeContainer::addToContext()
{
    if (isInContext()) {
        return;
    }
    d_context_p = kivl_AttributeContext::getContext();
    d_position  = d_context_p->addAttributes(this);
}

bool KivlScopedAttributeContainer::hasValue(
                                        const kivl_Attribute &attribute) const
{
    return std::find(d_attributes.begin(), d_attributes.end(), attribute)
        != d_attributes.end();
}

std::ostream &KivlScopedAttributeContainer::print(std::ostream &stream,
                                                  int           level,
                                                  int spacesPerLevel) const
{
    kemb::PrintUtil::indent(stream, level, spacesPerLevel);
    stream << "[ ";
    for (const kivl_Attribute &attribute : d_attributes) {
        attribute.print(stream);
        stream << ' ';
    }
    stream << ']' << (spacesPerLevel >= 0 ? '\n' : ' ');
    return stream;
}

}  // namespace meft
