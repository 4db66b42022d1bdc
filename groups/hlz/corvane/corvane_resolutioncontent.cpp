/*
 * Gives a resolution content record its attribute table, construction, assignment and printing.
 * The constructors defined here end up in the one taking an allocator_type, which sets the
 * defaults; copies and moves then overwrite them with assignFields.
 */
#include <corvane_resolutioncontent.h>

#include <kemb_printer.h>

#include <ostream>
#include <utility>

namespace corvane {

const char ResolutionContent::k_CLASS_NAME[] = "ResolutionContent";

// Rows stand in the order of fields() and of the e_ATTRIBUTE_ID_ values, so a new field must take
// the same place in all three. The third entry is the name's length, such as 10 for minVersion.
const kofber::MemberInfo ResolutionContent::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "contentName", 11, "", kofber::FormattingMode::e_TEXT},
    {1, "contentType", 11, "", kofber::FormattingMode::e_DEFAULT},
    {2, "minVersion", 10, "", kofber::FormattingMode::e_TEXT},
};

ResolutionContent::ResolutionContent(kyrma::Allocator *basicAllocator)
: ResolutionContent(MessageUtil::allocator(basicAllocator))
{
}

ResolutionContent::ResolutionContent(const allocator_type &allocator)
: Record(allocator)
, d_contentName(allocator)
, d_contentType(ContentType::e_BUNDLE)
, d_minVersion(allocator)
{
}

ResolutionContent::ResolutionContent(const ResolutionContent &original, kyrma::Allocator *basicAllocator)
: ResolutionContent(original, MessageUtil::allocator(basicAllocator))
{
}

ResolutionContent::ResolutionContent(const ResolutionContent &original, const allocator_type &allocator)
: ResolutionContent(allocator)
{
    assignFields(original);
}

// A pmr string gives up its buffer only to an equal allocator; otherwise the characters are
// copied.
ResolutionContent::ResolutionContent(ResolutionContent &&original, const allocator_type &allocator)
: ResolutionContent(allocator)
{
    assignFields(std::move(original));
}

ResolutionContent &ResolutionContent::operator=(const ResolutionContent &rhs)
{
    assignFields(rhs);
    return *this;
}

ResolutionContent &ResolutionContent::operator=(ResolutionContent &&rhs)
{
    assignFields(std::move(rhs));
    return *this;
}

std::ostream &ResolutionContent::print(std::ostream &stream,
                                       int           level,
                                       int           spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace corvane
