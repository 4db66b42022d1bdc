#ifndef INCLUDED_ZUKT_SCRIPTERROR
#define INCLUDED_ZUKT_SCRIPTERROR

// What native code learns when a script it ran threw: the exception's
// message, where it was thrown (script, line, column) and the stack frames
// in the order the engine delivered them.  The engine fills it (compiling
// or running a script, calling a script function) and stores its `format`
// as the text of a call error; every log line about a failed script call
// has this form:
//
//   Uncaught ReferenceError: x is not defined
//       at main.js:3:7
//       at onLoad (main.js:3:7)
//       at <unknown script>
//
// Allocator-aware: every string and the frame vector use the allocator
// given at construction.  Thread safety: a value; one thread at a time.
//
//   zukt::ScriptError error(allocator);
//   error.setMessage("boom");  error.stack().emplace_back();
//   zukt::ScriptError::format(&text, error);

#include <zukt_stackframe.h>

#include <iosfwd>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace zukt {

class ScriptError {
  public:
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    // No message, no script, line 0, column -1, no frames; memory from
    // `basicAllocator` (null: the default allocator).
    explicit ScriptError(kyrma::Allocator *basicAllocator = nullptr);

    // A copy of `original` in `basicAllocator` (null: the default).
    ScriptError(const ScriptError &original,
                kyrma::Allocator  *basicAllocator = nullptr);

    ScriptError &operator=(const ScriptError &rhs);

    // The exception's message.
    const std::pmr::string &message() const { return d_message; }
    void setMessage(std::string_view message) { d_message = message; }

    // The script where the exception was thrown; not present when the
    // engine gave none.
    const std::optional<std::pmr::string> &scriptName() const
    {
        return d_scriptName;
    }
    void setScriptName(std::string_view name);
    void resetScriptName() { d_scriptName.reset(); }

    int  line() const { return d_line; }
    void setLine(int line) { d_line = line; }

    int  column() const { return d_column; }
    void setColumn(int column) { d_column = column; }

    // The frames, innermost first as the engine delivers them; elements
    // added to the vector get its allocator.
    const std::pmr::vector<StackFrame> &stack() const { return d_stack; }
    std::pmr::vector<StackFrame>       &stack() { return d_stack; }

    allocator_type get_allocator() const { return d_stack.get_allocator(); }

    // Writes:
    // 1. when the message is not empty: the message and "\n";
    // 2. when the script name is present:
    //    "    at " script ":" line ":" column "\n";
    // 3. per frame: "    at ", then function name and " (" when it has
    //    one, then "<unknown script>" when the frame has no script, else
    //    script ":" line ":" column, then ")" when it has a function name,
    //    then "\n".
    // Numbers in decimal.  Returns `stream`.
    std::ostream &print(std::ostream &stream) const;

    // Replaces `*result` with the text `print` writes, composed in a
    // 1024-byte stack arena (then the result's own allocator).
    static void format(std::pmr::string *result, const ScriptError &error);

  private:
    std::pmr::vector<StackFrame>    d_stack;
    std::pmr::string                d_message;
    std::optional<std::pmr::string> d_scriptName;
    int                             d_line   = 0;
    int                             d_column = -1;
};

// `error.print(stream)`.
std::ostream &operator<<(std::ostream &stream, const ScriptError &error);

}  // namespace zukt

#endif
