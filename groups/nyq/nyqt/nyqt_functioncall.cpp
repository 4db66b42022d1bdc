/*
 * Implements a record of three integers, two cookies and a timestamp, that is filled, copied and
 * printed through the shared `Record` base.
 */
#include <nyqt_functioncall.h>

#include <kemb_printer.h>

#include <ostream>
#include <utility>

namespace nyqt {

const char FunctionCall::k_CLASS_NAME[] = "FunctionCall";

// The rows must stay in the order of the ids and of `fields()`. The three names all have 14
// characters, so the equal lengths are right.
const kofber::MemberInfo FunctionCall::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "instanceCookie", 14, "", kofber::FormattingMode::e_DEC},
    {1, "functionCookie", 14, "", kofber::FormattingMode::e_DEC},
    {2, "startTimestamp", 14, "", kofber::FormattingMode::e_DEC},
};

FunctionCall::FunctionCall(kyrma::Allocator *basicAllocator)
: FunctionCall(corvane::MessageUtil::allocator(basicAllocator))
{
}

// The integers need explicit zeros, as they would otherwise start indeterminate. Only the base
// receives the allocator, since no attribute here allocates.
FunctionCall::FunctionCall(const allocator_type &allocator)
: Record(allocator)
, d_instanceCookie(0)
, d_functionCookie(0)
, d_startTimestamp(0)
{
}

FunctionCall::FunctionCall(const FunctionCall &original, kyrma::Allocator *basicAllocator)
: FunctionCall(original, corvane::MessageUtil::allocator(basicAllocator))
{
}

// Delegating first completes the object with its defaults, so that `assignFields` works on
// initialised attributes.
FunctionCall::FunctionCall(const FunctionCall &original, const allocator_type &allocator)
: FunctionCall(allocator)
{
    assignFields(original);
}

FunctionCall::FunctionCall(FunctionCall &&original) noexcept = default;

FunctionCall::FunctionCall(FunctionCall &&original, const allocator_type &allocator)
: FunctionCall(allocator)
{
    assignFields(std::move(original));
}

FunctionCall::~FunctionCall() = default;

FunctionCall &FunctionCall::operator=(const FunctionCall &rhs)
{
    assignFields(rhs);
    return *this;
}

FunctionCall &FunctionCall::operator=(FunctionCall &&rhs)
{
    assignFields(std::move(rhs));
    return *this;
}

std::ostream &FunctionCall::print(std::ostream &stream, int level,
                                  int spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace nyqt
