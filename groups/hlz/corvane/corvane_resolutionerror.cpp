#include <corvane_resolutionerror.h>

#include <kemb_printer.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

namespace corvane {

const char ResolutionError::k_CLASS_NAME[] = "ResolutionError";

const kofber::MemberInfo ResolutionError::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "description", 11, "", kofber::FormattingMode::e_TEXT},
    {1, "trace", 5, "", kofber::FormattingMode::e_DEFAULT},
};

const kofber::MemberInfo *ResolutionError::lookupAttributeInfo(int id)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, id);
}

const kofber::MemberInfo *ResolutionError::lookupAttributeInfo(const char *name, int nameLength)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, name, nameLength);
}

ResolutionError::ResolutionError(kyrma::Allocator *basicAllocator)
: ResolutionError(allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolutionError::ResolutionError(const allocator_type &allocator)
: d_allocator(allocator)
, d_description(allocator)
, d_trace()
{
}

ResolutionError::ResolutionError(const ResolutionError &original, kyrma::Allocator *basicAllocator)
: ResolutionError(original, allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolutionError::ResolutionError(const ResolutionError &original, const allocator_type &allocator)
: d_allocator(allocator)
, d_description(original.d_description, allocator)
, d_trace(MessageUtil::copyOptional(original.d_trace, allocator))
{
}

ResolutionError::ResolutionError(ResolutionError &&original, const allocator_type &allocator)
: d_allocator(allocator)
, d_description(std::move(original.d_description), allocator)
, d_trace(MessageUtil::moveOptional(std::move(original.d_trace), allocator))
{
}

ResolutionError::~ResolutionError() = default;

ResolutionError &ResolutionError::operator=(const ResolutionError &rhs)
{
    if (this != &rhs) {
        d_description = rhs.d_description;
        MessageUtil::assignOptional(&d_trace, rhs.d_trace, d_allocator);
    }
    return *this;
}

ResolutionError &ResolutionError::operator=(ResolutionError &&rhs)
{
    if (this != &rhs) {
        d_description = std::move(rhs.d_description);
        MessageUtil::assignOptional(&d_trace, std::move(rhs.d_trace), d_allocator);
    }
    return *this;
}

void ResolutionError::reset()
{
    d_description.clear();
    d_trace.reset();
}

std::ostream &ResolutionError::print(std::ostream &stream,
                                     int           level,
                                     int           spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printer.printAttribute("description", d_description);
    printer.printAttribute("trace", d_trace);
    printer.end();
    return stream;
}

bool operator==(const ResolutionError &lhs, const ResolutionError &rhs)
{
    return lhs.description() == rhs.description()
           && lhs.trace() == rhs.trace();
}

std::ostream &operator<<(std::ostream &stream, const ResolutionError &value)
{
    return value.print(stream, 0, -1);
}

}  // namespace corvane
