#ifndef INCLUDED_ZUKT_STACKFRAME
#define INCLUDED_ZUKT_STACKFRAME

// One frame of a script's stack, as the engine reports it when a script
// throws (see zukt_scripterror.h): the script and the function (either may
// be unknown), the position in the script, and the frame's place in the
// stack (kept, not printed).
//
// Allocator-aware: every string uses the allocator given at construction;
// a `std::pmr::vector<StackFrame>` gives its elements its own allocator.
//
// Thread safety: a value; one thread at a time.
//
//   zukt::StackFrame frame(allocator);
//   frame.setFunctionName("onClick");
//   frame.setScriptName("main.js");  frame.setLine(12);  frame.setColumn(5);

#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace zukt {

class StackFrame {
  public:
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    // No script, no function, line 0, column -1, index 0; strings from
    // `basicAllocator` (null: the default allocator).
    explicit StackFrame(kyrma::Allocator *basicAllocator = nullptr);
    explicit StackFrame(const allocator_type &allocator);

    // A copy of `original` in the given allocator (null: the default).
    StackFrame(const StackFrame &original,
               kyrma::Allocator *basicAllocator = nullptr);
    StackFrame(const StackFrame &original, const allocator_type &allocator);

    // Takes `original`'s strings when the allocators agree (the first form
    // takes its allocator too).
    StackFrame(StackFrame &&original) noexcept = default;
    StackFrame(StackFrame &&original, const allocator_type &allocator);

    StackFrame &operator=(const StackFrame &rhs);
    StackFrame &operator=(StackFrame &&rhs);

    // The script's name; empty (not present) when the frame has no script.
    const std::optional<std::pmr::string> &scriptName() const
    {
        return d_scriptName;
    }
    void setScriptName(std::string_view name);
    void resetScriptName() { d_scriptName.reset(); }

    // The function's name; not present for anonymous code.
    const std::optional<std::pmr::string> &functionName() const
    {
        return d_functionName;
    }
    void setFunctionName(std::string_view name);
    void resetFunctionName() { d_functionName.reset(); }

    int  line() const { return d_line; }
    void setLine(int line) { d_line = line; }

    int  column() const { return d_column; }
    void setColumn(int column) { d_column = column; }

    // The frame's position in its stack, as the engine stored it.
    int  frameIndex() const { return d_frameIndex; }
    void setFrameIndex(int index) { d_frameIndex = index; }

    allocator_type get_allocator() const { return d_allocator; }

  private:
    allocator_type                  d_allocator;
    std::optional<std::pmr::string> d_scriptName;
    std::optional<std::pmr::string> d_functionName;
    int                             d_line       = 0;
    int                             d_column     = -1;
    int                             d_frameIndex = 0;
};

bool operator==(const StackFrame &lhs, const StackFrame &rhs);

}  // namespace zukt

#endif
