/*
 * Implements a record that ties a cookie to a function's name and type name, with both texts held
 * in the record's own allocator.
 */
#include <nyqt_functionregistration.h>

#include <kemb_printer.h>

#include <ostream>
#include <utility>

namespace nyqt {

const char FunctionRegistration::k_CLASS_NAME[] = "FunctionRegistration";

// The type is a text attribute, unlike the numeric type of `FunctionEntry`, so a reader has to map
// the name back to a number. A new attribute needs a row here, an id, a larger `k_NUM_ATTRIBUTES`
// and a place in `fields()`.
const kofber::MemberInfo FunctionRegistration::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "functionCookie", 14, "", kofber::FormattingMode::e_DEC},
    {1, "functionName", 12, "", kofber::FormattingMode::e_TEXT},
    {2, "functionType", 12, "", kofber::FormattingMode::e_TEXT},
};

FunctionRegistration::FunctionRegistration(kyrma::Allocator *basicAllocator)
: FunctionRegistration(corvane::MessageUtil::allocator(basicAllocator))
{
}

// A fresh record has cookie 0 and two empty texts, and 0 can also be a real cookie, so it does not
// mark a record as unset.
FunctionRegistration::FunctionRegistration(const allocator_type &allocator)
: Record(allocator)
, d_functionCookie(0)
, d_functionName(allocator)
, d_functionType(allocator)
{
}

FunctionRegistration::FunctionRegistration(const FunctionRegistration &original, kyrma::Allocator *basicAllocator)
: FunctionRegistration(original, corvane::MessageUtil::allocator(basicAllocator))
{
}

FunctionRegistration::FunctionRegistration(const FunctionRegistration &original, const allocator_type &allocator)
: FunctionRegistration(allocator)
{
    assignFields(original);
}

FunctionRegistration::FunctionRegistration(FunctionRegistration &&original) noexcept = default;

FunctionRegistration::FunctionRegistration(FunctionRegistration &&original, const allocator_type &allocator)
: FunctionRegistration(allocator)
{
    assignFields(std::move(original));
}

FunctionRegistration::~FunctionRegistration() = default;

FunctionRegistration &FunctionRegistration::operator=(const FunctionRegistration &rhs)
{
    assignFields(rhs);
    return *this;
}

// This may allocate when the allocators differ, so it is not declared `noexcept`.
FunctionRegistration &FunctionRegistration::operator=(FunctionRegistration &&rhs)
{
    assignFields(std::move(rhs));
    return *this;
}

std::ostream &FunctionRegistration::print(std::ostream &stream, int level,
                                          int spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace nyqt
