#ifndef INCLUDED_RYHZX_ERROR
#define INCLUDED_RYHZX_ERROR

// The error value of worksheet formulas and the operations that raise it.
// An error either carries no details (a null frame vector: the evaluation
// asked for none) or a shared vector of stack frames {function, message,
// argument values}, of which it records at most one: the innermost report
// wins, and a later report onto the same error is refused.  With details
// off no text is built at all.
//
// Requires: frame storage from the allocator given (null: the default
// allocator), which outlives the error.  Thread safety: as `ryhzx::Value`.
//
//   ryhzx::Value result;
//   ryhzx::ErrorUtil::raise(&result, errorAllocator, details, args, count,
//                           "mid", "Start position must be positive");
//   return -1;

#include <ryhzx_value.h>

#include <iosfwd>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace ryhzx {

class Error {
  public:
    struct StackFrame {
        typedef std::pmr::polymorphic_allocator<> allocator_type;

        explicit StackFrame(const allocator_type &allocator = {})
        : function(allocator)
        , message(allocator)
        , arguments(allocator)
        {
        }
        StackFrame(const StackFrame &original, const allocator_type &allocator)
        : function(original.function, allocator)
        , message(original.message, allocator)
        , arguments(original.arguments, allocator)
        {
        }
        StackFrame(StackFrame &&original, const allocator_type &allocator)
        : function(std::move(original.function), allocator)
        , message(std::move(original.message), allocator)
        , arguments(std::move(original.arguments), allocator)
        {
        }

        std::pmr::string         function;
        std::pmr::string         message;
        std::pmr::vector<Value>  arguments;
    };
    typedef std::pmr::vector<StackFrame> Frames;

    // An error without details.
    Error() = default;

    // An error sharing `frames` (null: without details).
    explicit Error(std::shared_ptr<Frames> frames) noexcept
    : d_frames(std::move(frames))
    {
    }

    // Adds a frame {function, message} unless one is present: then nothing
    // changes and the result is false.  Without a vector, a new shared one
    // is made in `allocator` (null: the default allocator) first.
    bool pushFrame(kyrma::Allocator *allocator,
                   std::string_view  function,
                   std::string_view  message);

    bool hasDetails() const noexcept { return bool(d_frames); }

    std::size_t numFrames() const noexcept
    {
        return d_frames ? d_frames->size() : 0;
    }

    // The first frame, or null when there is none.
    const StackFrame *frame() const noexcept
    {
        return numFrames() ? &d_frames->front() : nullptr;
    }

    const std::shared_ptr<Frames> &frames() const noexcept { return d_frames; }

  private:
    std::shared_ptr<Frames> d_frames;
};

// Writes "(No backtrace available)" and a newline for an error without
// details; otherwise each frame, the last first, the k-th (from 0) after a
// newline (but the first) and 2k + 2 spaces: "(" its arguments separated
// by "," ") " when it has any, then the function, " : " and the message.
std::ostream &operator<<(std::ostream &stream, const Error &error);

struct ErrorUtil {
    // Makes `*result` an error: with `details`, one frame {function,
    // message} in `allocator` (null: the default allocator); without, an
    // error without details (no text is built).
    static void makeError(Value            *result,
                          kyrma::Allocator *allocator,
                          bool              details,
                          std::string_view  function,
                          std::string_view  message);

    // As `makeError`, and the frame also holds copies of the `count` values
    // at `arguments` (which may include `*result`).
    static void raise(Value            *result,
                      kyrma::Allocator *allocator,
                      bool              details,
                      const Value      *arguments,
                      unsigned          count,
                      std::string_view  function,
                      std::string_view  message);

    // With `details`, adds the frame to the error `*value` holds (refused
    // when it has one); an error without a frame vector, or a value that is
    // not an error, becomes a new error from `makeError`.  Nothing without
    // `details`.
    static void addFrame(kyrma::Allocator *allocator,
                         Value            *value,
                         bool              details,
                         std::string_view  function,
                         std::string_view  message);

    // Makes `*result` a deep copy of `error` in `allocator` (null: the
    // default allocator): its frame with function, message and copies of
    // its arguments; an error without details or with no frame copies as
    // an error without details.
    static void copyError(Value            *result,
                          kyrma::Allocator *allocator,
                          const Error      &error);
};

}  // namespace ryhzx

#endif
