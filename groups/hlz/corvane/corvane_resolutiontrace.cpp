#include <corvane_resolutiontrace.h>

#include <kemb_printer.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

namespace corvane {

const char ResolutionTrace::k_CLASS_NAME[] = "ResolutionTrace";

const kofber::MemberInfo ResolutionTrace::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "description", 11, "", kofber::FormattingMode::e_TEXT},
    {1, "steps", 5, "", kofber::FormattingMode::e_TEXT},
    {2, "dependencyTrace", 15, "", kofber::FormattingMode::e_DEFAULT},
};

const kofber::MemberInfo *ResolutionTrace::lookupAttributeInfo(int id)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, id);
}

const kofber::MemberInfo *ResolutionTrace::lookupAttributeInfo(const char *name, int nameLength)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, name, nameLength);
}

ResolutionTrace::ResolutionTrace(kyrma::Allocator *basicAllocator)
: ResolutionTrace(allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolutionTrace::ResolutionTrace(const allocator_type &allocator)
: d_allocator(allocator)
, d_description(allocator)
, d_steps(allocator)
, d_dependencyTrace(allocator)
{
}

ResolutionTrace::ResolutionTrace(const ResolutionTrace &original, kyrma::Allocator *basicAllocator)
: ResolutionTrace(original, allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolutionTrace::ResolutionTrace(const ResolutionTrace &original, const allocator_type &allocator)
: d_allocator(allocator)
, d_description(original.d_description, allocator)
, d_steps(original.d_steps, allocator)
, d_dependencyTrace(original.d_dependencyTrace, allocator)
{
}

ResolutionTrace::ResolutionTrace(ResolutionTrace &&original, const allocator_type &allocator)
: d_allocator(allocator)
, d_description(std::move(original.d_description), allocator)
, d_steps(std::move(original.d_steps), allocator)
, d_dependencyTrace(std::move(original.d_dependencyTrace), allocator)
{
}

ResolutionTrace::~ResolutionTrace() = default;

ResolutionTrace &ResolutionTrace::operator=(const ResolutionTrace &rhs)
{
    if (this != &rhs) {
        d_description = rhs.d_description;
        d_steps = rhs.d_steps;
        d_dependencyTrace = rhs.d_dependencyTrace;
    }
    return *this;
}

ResolutionTrace &ResolutionTrace::operator=(ResolutionTrace &&rhs)
{
    if (this != &rhs) {
        d_description = std::move(rhs.d_description);
        d_steps = std::move(rhs.d_steps);
        d_dependencyTrace = std::move(rhs.d_dependencyTrace);
    }
    return *this;
}

void ResolutionTrace::reset()
{
    d_description.clear();
    d_steps.clear();
    d_dependencyTrace.clear();
}

std::ostream &ResolutionTrace::print(std::ostream &stream,
                                     int           level,
                                     int           spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printer.printAttribute("description", d_description);
    printer.printAttribute("steps", d_steps);
    printer.printAttribute("dependencyTrace", d_dependencyTrace);
    printer.end();
    return stream;
}

bool operator==(const ResolutionTrace &lhs, const ResolutionTrace &rhs)
{
    return lhs.description() == rhs.description()
           && lhs.steps() == rhs.steps()
           && lhs.dependencyTrace() == rhs.dependencyTrace();
}

std::ostream &operator<<(std::ostream &stream, const ResolutionTrace &value)
{
    return value.print(stream, 0, -1);
}

}  // namespace corvane
