/*
 * Implements a record whose single attribute is a list of arguments, so copying or moving it comes
 * down to what its vector does under the allocators involved.
 */
#include <nyqt_functiondata.h>

#include <kemb_printer.h>

#include <ostream>
#include <utility>

namespace nyqt {

const char FunctionData::k_CLASS_NAME[] = "FunctionData";

const kofber::MemberInfo FunctionData::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "args", 4, "", kofber::FormattingMode::e_DEFAULT},
};

FunctionData::FunctionData(kyrma::Allocator *basicAllocator)
: FunctionData(corvane::MessageUtil::allocator(basicAllocator))
{
}

// The list starts empty and is tied to this allocator for its whole life, as assignment does not
// replace the allocator of a pmr vector.
FunctionData::FunctionData(const allocator_type &allocator)
: Record(allocator)
, d_args(allocator)
{
}

FunctionData::FunctionData(const FunctionData &original, kyrma::Allocator *basicAllocator)
: FunctionData(original, corvane::MessageUtil::allocator(basicAllocator))
{
}

FunctionData::FunctionData(const FunctionData &original, const allocator_type &allocator)
: FunctionData(allocator)
{
    assignFields(original);
}

FunctionData::FunctionData(FunctionData &&original) noexcept = default;

// When the two allocators differ, the vector cannot take over the other's buffer and has to move
// the arguments one by one, which may allocate; hence no `noexcept` here.
FunctionData::FunctionData(FunctionData &&original, const allocator_type &allocator)
: FunctionData(allocator)
{
    assignFields(std::move(original));
}

FunctionData::~FunctionData() = default;

FunctionData &FunctionData::operator=(const FunctionData &rhs)
{
    assignFields(rhs);
    return *this;
}

FunctionData &FunctionData::operator=(FunctionData &&rhs)
{
    assignFields(std::move(rhs));
    return *this;
}

std::ostream &FunctionData::print(std::ostream &stream, int level,
                                  int spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace nyqt
