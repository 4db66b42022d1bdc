/*
 * Supplies the attribute table and the special members of the error record, which build on the
 * allocator_type constructor, with assignFields doing the copying and moving.
 */
#include <corvane_resolutionerror.h>

#include <kemb_printer.h>

#include <ostream>
#include <utility>

namespace corvane {

const char ResolutionError::k_CLASS_NAME[] = "ResolutionError";

const kofber::MemberInfo ResolutionError::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "description", 11, "", kofber::FormattingMode::e_TEXT},
    {1, "trace", 5, "", kofber::FormattingMode::e_DEFAULT},
};

ResolutionError::ResolutionError(kyrma::Allocator *basicAllocator)
: ResolutionError(MessageUtil::allocator(basicAllocator))
{
}

// d_trace takes no allocator because an empty optional has nothing to give it to; a record built
// without a trace therefore owns none until one is assigned or emplaced.
ResolutionError::ResolutionError(const allocator_type &allocator)
: Record(allocator)
, d_description(allocator)
, d_trace()
{
}

ResolutionError::ResolutionError(const ResolutionError &original, kyrma::Allocator *basicAllocator)
: ResolutionError(original, MessageUtil::allocator(basicAllocator))
{
}

ResolutionError::ResolutionError(const ResolutionError &original, const allocator_type &allocator)
: ResolutionError(allocator)
{
    assignFields(original);
}

ResolutionError::ResolutionError(ResolutionError &&original, const allocator_type &allocator)
: ResolutionError(allocator)
{
    assignFields(std::move(original));
}

// d_description keeps its memory resource, since polymorphic_allocator does not propagate on
// assignment.
ResolutionError &ResolutionError::operator=(const ResolutionError &rhs)
{
    assignFields(rhs);
    return *this;
}

ResolutionError &ResolutionError::operator=(ResolutionError &&rhs)
{
    assignFields(std::move(rhs));
    return *this;
}

// Naming the printer type here keeps kemb_printer.h out of the header.
std::ostream &ResolutionError::print(std::ostream &stream,
                                     int           level,
                                     int           spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace corvane
