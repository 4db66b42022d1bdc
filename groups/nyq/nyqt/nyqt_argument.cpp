/*
 * Defines the record's attribute table and its construction, assignment and printing. The
 * pointer-taking constructors turn the pointer into an allocator and delegate; those that take an
 * original and an allocator first build a default record, then assign the fields, so each field
 * already has the target's allocator when the data arrives.
 */
#include <nyqt_argument.h>

#include <nyqt_value.h>

#include <kemb_printer.h>

#include <ostream>
#include <utility>

namespace nyqt {

const char Argument::k_CLASS_NAME[] = "Argument";

// The third number is the name's length without the terminating null, so it has to change together
// with the name.
const kofber::MemberInfo Argument::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "cookie", 6, "", kofber::FormattingMode::e_DEC},
    {1, "value", 5, "", kofber::FormattingMode::e_DEFAULT},
};

Argument::Argument(kyrma::Allocator *basicAllocator)
: Argument(corvane::MessageUtil::allocator(basicAllocator))
{
}

Argument::Argument(const allocator_type &allocator)
: Record(allocator)
, d_cookie(0)
, d_value(allocator)
{
}

Argument::Argument(const Argument &original, kyrma::Allocator *basicAllocator)
: Argument(original, corvane::MessageUtil::allocator(basicAllocator))
{
}

Argument::Argument(const Argument &original, const allocator_type &allocator)
: Argument(allocator)
{
    assignFields(original);
}

// Memberwise, so no allocator is chosen here, unlike in the overload below.
Argument::Argument(Argument &&original) noexcept = default;

Argument::Argument(Argument &&original, const allocator_type &allocator)
: Argument(allocator)
{
    assignFields(std::move(original));
}

Argument::~Argument() = default;

Argument &Argument::operator=(const Argument &rhs)
{
    assignFields(rhs);
    return *this;
}

Argument &Argument::operator=(Argument &&rhs)
{
    assignFields(std::move(rhs));
    return *this;
}

std::ostream &Argument::print(std::ostream &stream, int level,
                              int spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace nyqt
