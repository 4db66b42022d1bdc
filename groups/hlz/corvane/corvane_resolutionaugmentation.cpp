#include <corvane_resolutionaugmentation.h>

#include <kemb_printer.h>

#include <ostream>
#include <utility>

namespace corvane {

const char ResolutionAugmentation::k_CLASS_NAME[] = "ResolutionAugmentation";

const kofber::MemberInfo ResolutionAugmentation::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "contentName", 11, "", kofber::FormattingMode::e_TEXT},
    {1, "contentType", 11, "", kofber::FormattingMode::e_DEFAULT},
    {2, "version", 7, "", kofber::FormattingMode::e_TEXT},
    {3, "dependencies", 12, "", kofber::FormattingMode::e_DEFAULT},
};

ResolutionAugmentation::ResolutionAugmentation(kyrma::Allocator *basicAllocator)
: ResolutionAugmentation(MessageUtil::allocator(basicAllocator))
{
}

ResolutionAugmentation::ResolutionAugmentation(const allocator_type &allocator)
: Record(allocator)
, d_contentName(allocator)
, d_contentType(ContentType::e_BUNDLE)
, d_version(allocator)
, d_dependencies(allocator)
{
}

ResolutionAugmentation::ResolutionAugmentation(const ResolutionAugmentation &original, kyrma::Allocator *basicAllocator)
: ResolutionAugmentation(original, MessageUtil::allocator(basicAllocator))
{
}

ResolutionAugmentation::ResolutionAugmentation(const ResolutionAugmentation &original, const allocator_type &allocator)
: ResolutionAugmentation(allocator)
{
    assignFields(original);
}

ResolutionAugmentation::ResolutionAugmentation(ResolutionAugmentation &&original, const allocator_type &allocator)
: ResolutionAugmentation(allocator)
{
    assignFields(std::move(original));
}

ResolutionAugmentation &ResolutionAugmentation::operator=(const ResolutionAugmentation &rhs)
{
    assignFields(rhs);
    return *this;
}

ResolutionAugmentation &ResolutionAugmentation::operator=(ResolutionAugmentation &&rhs)
{
    assignFields(std::move(rhs));
    return *this;
}

std::ostream &ResolutionAugmentation::print(std::ostream &stream,
                                            int           level,
                                            int           spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace corvane
