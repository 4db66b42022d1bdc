/*
 * Keeps a frame's optional strings in the frame's own allocator through copies and assignments.
 * copyText does this for the copying paths, and the setters do it by passing the allocator to
 * emplace.
 */
#include <zukt_stackframe.h>

#include <kyrma_defaultallocator.h>

namespace zukt {
namespace {

// A copy of `text` (when present) with `allocator`.
std::optional<std::pmr::string>
copyText(const std::optional<std::pmr::string> &text,
         const StackFrame::allocator_type      &allocator)
{
    if (!text) {
        return std::nullopt;
    }
    // The string is built in place with `allocator`; a plain copy of a pmr string would fall back
    // to the default memory resource.
    return std::optional<std::pmr::string>(std::in_place, *text, allocator);
}

}  // namespace

StackFrame::StackFrame(kyrma::Allocator *basicAllocator)
: d_allocator(kyrma::DefaultAllocator::orDefault(basicAllocator))
{}

StackFrame::StackFrame(const allocator_type &allocator)
: d_allocator(allocator)
{}

StackFrame::StackFrame(const StackFrame &original,
                       kyrma::Allocator *basicAllocator)
: StackFrame(original,
             allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{}

StackFrame::StackFrame(const StackFrame &original,
                       const allocator_type &allocator)
: d_allocator(allocator)
, d_scriptName(copyText(original.d_scriptName, allocator))
, d_functionName(copyText(original.d_functionName, allocator))
, d_line(original.d_line)
, d_column(original.d_column)
, d_frameIndex(original.d_frameIndex)
{}

StackFrame::StackFrame(StackFrame &&original, const allocator_type &allocator)
: StackFrame(original, allocator)
{}

StackFrame &StackFrame::operator=(const StackFrame &rhs)
{
    if (this != &rhs) {
        // The temporary already uses `d_allocator`, so moving it in keeps the right allocator
        // whether or not a name was present before.
        d_scriptName   = copyText(rhs.d_scriptName, d_allocator);
        d_functionName = copyText(rhs.d_functionName, d_allocator);
        d_line         = rhs.d_line;
        d_column       = rhs.d_column;
        d_frameIndex   = rhs.d_frameIndex;
    }
    return *this;
}

StackFrame &StackFrame::operator=(StackFrame &&rhs)
{
    // Strings can be taken over only when the allocators are equal. Moving into an empty optional
    // brings the source's allocator along, which would otherwise leave this frame holding memory
    // from another one.
    if (d_allocator == rhs.d_allocator) {
        d_scriptName   = std::move(rhs.d_scriptName);
        d_functionName = std::move(rhs.d_functionName);
        d_line         = rhs.d_line;
        d_column       = rhs.d_column;
        d_frameIndex   = rhs.d_frameIndex;
        return *this;
    }
    // `rhs` has a name and so counts as an lvalue here, which selects the copy assignment above
    // and not this function again.
    return *this = rhs;
}

void StackFrame::setScriptName(std::string_view name)
{
    d_scriptName.emplace(name, d_allocator);
}

void StackFrame::setFunctionName(std::string_view name)
{
    d_functionName.emplace(name, d_allocator);
}

bool operator==(const StackFrame &lhs, const StackFrame &rhs)
{
    // Allocators are left out, so frames in different memory can be equal; an absent name differs
    // from a present but empty one.
    return lhs.scriptName() == rhs.scriptName()
           && lhs.functionName() == rhs.functionName()
           && lhs.line() == rhs.line() && lhs.column() == rhs.column()
           && lhs.frameIndex() == rhs.frameIndex();
}

}  // namespace zukt
