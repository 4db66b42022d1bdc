#include <nyqt_namedargument.h>

#include <nyqt_namedvalue.h>

#include <kemb_printer.h>

#include <ostream>
#include <utility>

namespace nyqt {

const char NamedArgument::k_CLASS_NAME[] = "NamedArgument";

const kofber::MemberInfo NamedArgument::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "name", 4, "", kofber::FormattingMode::e_TEXT},
    {1, "value", 5, "", kofber::FormattingMode::e_DEFAULT},
};

NamedArgument::NamedArgument(kyrma::Allocator *basicAllocator)
: NamedArgument(corvane::MessageUtil::allocator(basicAllocator))
{
}

NamedArgument::NamedArgument(const allocator_type &allocator)
: Record(allocator)
, d_name(allocator)
, d_value(allocator)
{
}

NamedArgument::NamedArgument(const NamedArgument &original, kyrma::Allocator *basicAllocator)
: NamedArgument(original, corvane::MessageUtil::allocator(basicAllocator))
{
}

NamedArgument::NamedArgument(const NamedArgument &original, const allocator_type &allocator)
: NamedArgument(allocator)
{
    assignFields(original);
}

NamedArgument::NamedArgument(NamedArgument &&original) noexcept = default;

NamedArgument::NamedArgument(NamedArgument &&original, const allocator_type &allocator)
: NamedArgument(allocator)
{
    assignFields(std::move(original));
}

NamedArgument::~NamedArgument() = default;

NamedArgument &NamedArgument::operator=(const NamedArgument &rhs)
{
    assignFields(rhs);
    return *this;
}

NamedArgument &NamedArgument::operator=(NamedArgument &&rhs)
{
    assignFields(std::move(rhs));
    return *this;
}

std::ostream &NamedArgument::print(std::ostream &stream, int level,
                                   int spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace nyqt
