#include <nyqt_functionreturn.h>

#include <kemb_printer.h>

#include <ostream>
#include <utility>

namespace nyqt {

const char FunctionReturn::k_CLASS_NAME[] = "FunctionReturn";

const kofber::MemberInfo FunctionReturn::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "finishTimestamp", 15, "", kofber::FormattingMode::e_DEC},
};

FunctionReturn::FunctionReturn(kyrma::Allocator *basicAllocator)
: FunctionReturn(corvane::MessageUtil::allocator(basicAllocator))
{
}

FunctionReturn::FunctionReturn(const allocator_type &allocator)
: Record(allocator)
, d_finishTimestamp(0)
{
}

FunctionReturn::FunctionReturn(const FunctionReturn &original, kyrma::Allocator *basicAllocator)
: FunctionReturn(original, corvane::MessageUtil::allocator(basicAllocator))
{
}

FunctionReturn::FunctionReturn(const FunctionReturn &original, const allocator_type &allocator)
: FunctionReturn(allocator)
{
    assignFields(original);
}

FunctionReturn::FunctionReturn(FunctionReturn &&original) noexcept = default;

FunctionReturn::FunctionReturn(FunctionReturn &&original, const allocator_type &allocator)
: FunctionReturn(allocator)
{
    assignFields(std::move(original));
}

FunctionReturn::~FunctionReturn() = default;

FunctionReturn &FunctionReturn::operator=(const FunctionReturn &rhs)
{
    assignFields(rhs);
    return *this;
}

FunctionReturn &FunctionReturn::operator=(FunctionReturn &&rhs)
{
    assignFields(std::move(rhs));
    return *this;
}

std::ostream &FunctionReturn::print(std::ostream &stream, int level,
                                    int spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace nyqt
