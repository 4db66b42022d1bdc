/*
 * Copies, assigns, swaps and compares frames while each frame keeps the memory resource it was
 * built with. The constructors taking a `kyrma::Allocator` turn null into the default allocator
 * and delegate to those taking `allocator_type`. Assignment is built on equality, copying and
 * `swap`.
 */
#include <kofst_stackframe.h>

#include <kyrma_defaultallocator.h>

#include <utility>

namespace kofst {

StackFrame::StackFrame(kyrma::Allocator *allocator)
: StackFrame(allocator_type(kyrma::DefaultAllocator::orDefault(allocator)))
{
}

StackFrame::StackFrame(const allocator_type &allocator)
: d_address(nullptr)
, d_moduleFileName(allocator)
, d_lineNumber(-1)
, d_rawSymbolName(allocator)
, d_symbolOffset(k_UNKNOWN_OFFSET)
, d_sourceFileName(allocator)
, d_symbolName(allocator)
{
}

StackFrame::StackFrame(const StackFrame &original, kyrma::Allocator *allocator)
: StackFrame(original, allocator_type(kyrma::DefaultAllocator::orDefault(allocator)))
{
}

StackFrame::StackFrame(const StackFrame &original, const allocator_type &allocator)
: d_address(original.d_address)
, d_moduleFileName(original.d_moduleFileName, allocator)
, d_lineNumber(original.d_lineNumber)
, d_rawSymbolName(original.d_rawSymbolName, allocator)
, d_symbolOffset(original.d_symbolOffset)
, d_sourceFileName(original.d_sourceFileName, allocator)
, d_symbolName(original.d_symbolName, allocator)
{
}

// A string whose resource matches `allocator` hands over its buffer; otherwise its characters are
// copied. The address, line and offset stay set in `original`.
StackFrame::StackFrame(StackFrame &&original, const allocator_type &allocator)
: d_address(original.d_address)
, d_moduleFileName(std::move(original.d_moduleFileName), allocator)
, d_lineNumber(original.d_lineNumber)
, d_rawSymbolName(std::move(original.d_rawSymbolName), allocator)
, d_symbolOffset(original.d_symbolOffset)
, d_sourceFileName(std::move(original.d_sourceFileName), allocator)
, d_symbolName(std::move(original.d_symbolName), allocator)
{
}

StackFrame &StackFrame::operator=(const StackFrame &rhs)
{
    // The equality test also covers self-assignment. The copy is made before anything changes, so
    // a failed allocation leaves this frame as it was.
    if (!(*this == rhs)) {
        StackFrame copy(rhs, allocator_type(resource()));
        swap(copy);
    }
    return *this;
}

void StackFrame::swap(StackFrame &other)
{
    if (resource() != other.resource()) {
        // pmr strings of different resources may not swap their buffers.
        StackFrame mine(*this, allocator_type(other.resource()));
        // Both copies exist before either frame changes, so a throwing allocation leaves both
        // untouched. Each copy uses its target's resource, so the two swaps below take the direct
        // path and do not come back here.
        StackFrame theirs(other, allocator_type(resource()));
        swap(theirs);
        other.swap(mine);
        return;
    }
    std::swap(d_address, other.d_address);
    d_moduleFileName.swap(other.d_moduleFileName);
    std::swap(d_lineNumber, other.d_lineNumber);
    d_rawSymbolName.swap(other.d_rawSymbolName);
    std::swap(d_symbolOffset, other.d_symbolOffset);
    d_sourceFileName.swap(other.d_sourceFileName);
    d_symbolName.swap(other.d_symbolName);
}

bool operator==(const StackFrame &lhs, const StackFrame &rhs)
{
    return lhs.d_address == rhs.d_address && lhs.d_moduleFileName == rhs.d_moduleFileName &&
           lhs.d_lineNumber == rhs.d_lineNumber && lhs.d_rawSymbolName == rhs.d_rawSymbolName &&
           lhs.d_symbolOffset == rhs.d_symbolOffset &&
           lhs.d_sourceFileName == rhs.d_sourceFileName && lhs.d_symbolName == rhs.d_symbolName;
}

}  // namespace kofst
