/*
 * Implements a record of a code and a message, whose constructors, apart from the plain move, run
 * through the one that takes an allocator and sets the defaults before any attributes are
 * assigned.
 */
#include <nyqt_error.h>

#include <kemb_printer.h>

#include <ostream>
#include <utility>

namespace nyqt {

const char Error::k_CLASS_NAME[] = "Error";

// The name lengths are written by hand, so renaming an attribute means counting again.
const kofber::MemberInfo Error::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "code", 4, "", kofber::FormattingMode::e_DEC},
    {1, "message", 7, "", kofber::FormattingMode::e_TEXT},
};

Error::Error(kyrma::Allocator *basicAllocator)
: Error(corvane::MessageUtil::allocator(basicAllocator))
{
}

Error::Error(const allocator_type &allocator)
: Record(allocator)
, d_code(0)
, d_message(allocator)
{
}

Error::Error(const Error &original, kyrma::Allocator *basicAllocator)
: Error(original, corvane::MessageUtil::allocator(basicAllocator))
{
}

Error::Error(const Error &original, const allocator_type &allocator)
: Error(allocator)
{
    assignFields(original);
}

// The message moves along with its allocator here; in the next constructor, differing allocators
// force a copy of the text.
Error::Error(Error &&original) noexcept = default;

Error::Error(Error &&original, const allocator_type &allocator)
: Error(allocator)
{
    assignFields(std::move(original));
}

Error::~Error() = default;

Error &Error::operator=(const Error &rhs)
{
    assignFields(rhs);
    return *this;
}

Error &Error::operator=(Error &&rhs)
{
    assignFields(std::move(rhs));
    return *this;
}

std::ostream &Error::print(std::ostream &stream, int level,
                           int spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace nyqt
