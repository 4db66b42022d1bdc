/*
 * Builds, assigns and prints a trace record that contains a vector of its own type, so one trace
 * is a tree. Copies and moves into a given allocator first make an empty record there, then fill
 * it through assignFields.
 */
#include <corvane_resolutiontrace.h>

#include <kemb_printer.h>

#include <ostream>
#include <utility>

namespace corvane {

const char ResolutionTrace::k_CLASS_NAME[] = "ResolutionTrace";

const kofber::MemberInfo ResolutionTrace::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "description", 11, "", kofber::FormattingMode::e_TEXT},
    {1, "steps", 5, "", kofber::FormattingMode::e_TEXT},
    {2, "dependencyTrace", 15, "", kofber::FormattingMode::e_DEFAULT},
};

ResolutionTrace::ResolutionTrace(kyrma::Allocator *basicAllocator)
: ResolutionTrace(MessageUtil::allocator(basicAllocator))
{
}

// All three members start empty in the one allocator, and nested traces get it from their vector
// when added.
ResolutionTrace::ResolutionTrace(const allocator_type &allocator)
: Record(allocator)
, d_description(allocator)
, d_steps(allocator)
, d_dependencyTrace(allocator)
{
}

ResolutionTrace::ResolutionTrace(const ResolutionTrace &original, kyrma::Allocator *basicAllocator)
: ResolutionTrace(original, MessageUtil::allocator(basicAllocator))
{
}

// The pmr vector calls this form, with its own allocator, for each nested trace it copies, so a
// copy recurses once per level of nesting.
ResolutionTrace::ResolutionTrace(const ResolutionTrace &original, const allocator_type &allocator)
: ResolutionTrace(allocator)
{
    assignFields(original);
}

ResolutionTrace::ResolutionTrace(ResolutionTrace &&original, const allocator_type &allocator)
: ResolutionTrace(allocator)
{
    assignFields(std::move(original));
}

ResolutionTrace &ResolutionTrace::operator=(const ResolutionTrace &rhs)
{
    assignFields(rhs);
    return *this;
}

ResolutionTrace &ResolutionTrace::operator=(ResolutionTrace &&rhs)
{
    assignFields(std::move(rhs));
    return *this;
}

std::ostream &ResolutionTrace::print(std::ostream &stream,
                                     int           level,
                                     int           spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace corvane
