/*
 * Defines the record that pairs a cookie with its name: the attribute table, construction,
 * assignment and printing. Constructors given a pointer delegate to those given an allocator, and
 * copying into a chosen allocator means building a default record there and then assigning the
 * fields.
 */
#include <nyqt_argumentregistration.h>

#include <kemb_printer.h>

#include <ostream>
#include <utility>

namespace nyqt {

const char ArgumentRegistration::k_CLASS_NAME[] = "ArgumentRegistration";

// Entries stand in id order, and each length counts the name's characters only: 6 for "cookie", 4
// for "name".
const kofber::MemberInfo ArgumentRegistration::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "cookie", 6, "", kofber::FormattingMode::e_DEC},
    {1, "name", 4, "", kofber::FormattingMode::e_TEXT},
};

ArgumentRegistration::ArgumentRegistration(kyrma::Allocator *basicAllocator)
: ArgumentRegistration(corvane::MessageUtil::allocator(basicAllocator))
{
}

ArgumentRegistration::ArgumentRegistration(const allocator_type &allocator)
: Record(allocator)
, d_cookie(0)
, d_name(allocator)
{
}

ArgumentRegistration::ArgumentRegistration(const ArgumentRegistration &original, kyrma::Allocator *basicAllocator)
: ArgumentRegistration(original, corvane::MessageUtil::allocator(basicAllocator))
{
}

ArgumentRegistration::ArgumentRegistration(const ArgumentRegistration &original, const allocator_type &allocator)
: ArgumentRegistration(allocator)
{
    assignFields(original);
}

// A moved std::pmr::string brings its allocator along, so the new name stays with the original's
// memory; use the overload below to choose another.
ArgumentRegistration::ArgumentRegistration(ArgumentRegistration &&original) noexcept = default;

ArgumentRegistration::ArgumentRegistration(ArgumentRegistration &&original, const allocator_type &allocator)
: ArgumentRegistration(allocator)
{
    assignFields(std::move(original));
}

ArgumentRegistration::~ArgumentRegistration() = default;

ArgumentRegistration &ArgumentRegistration::operator=(const ArgumentRegistration &rhs)
{
    assignFields(rhs);
    return *this;
}

// Between std::pmr strings with unequal allocators a move has to copy the characters and can
// throw, so this is not noexcept like the move constructor.
ArgumentRegistration &ArgumentRegistration::operator=(ArgumentRegistration &&rhs)
{
    assignFields(std::move(rhs));
    return *this;
}

std::ostream &ArgumentRegistration::print(std::ostream &stream, int level,
                                          int spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace nyqt
