#ifndef INCLUDED_ZUKT_CALLCONTEXT
#define INCLUDED_ZUKT_CALLCONTEXT

// The context of one native call: the allocator for the call's temporaries
// and error text, and the call's pending error.  A native function never
// throws into the engine: it stores an error here, and after it returns the
// engine raises the error's message as a script exception (the code stays
// native).  An error is a `kemd::Datum` of type ERROR: the code-only form
// when the message is empty, else a block {code, length, bytes} allocated
// from the context's allocator.
//
// Storing an error frees the one it replaces (through the context's
// allocator, after the new one is stored).  The last error stays until the
// allocator goes: the engine gives every call a stack arena, which takes it
// along; a context over a heap allocator keeps one error at most.
//
// Requires: one context per call, on the script thread.  Thread safety:
// none.
//
//   kemma::LocalSequentialAllocator<2048> arena;
//   zukt::CallContext context(&arena);
//   context.setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, "no window");

#include <zukt_errorcode.h>

#include <meft_usertypenamer.h>

#include <kemd_datum.h>

#include <kyrma_defaultallocator.h>

#include <string_view>

namespace meft {
class ObjectPath;
}

namespace zukt {

class CallContext {
  public:
    // A context without an error over `basicAllocator` (null: the default
    // allocator).
    explicit CallContext(kyrma::Allocator *basicAllocator = nullptr)
    : d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
    , d_error(kemd::Datum::createNull())
    {}
    CallContext(const CallContext &)            = delete;
    CallContext &operator=(const CallContext &) = delete;

    // The allocator of the call (never null).
    kyrma::Allocator *allocator() const { return d_allocator_p; }

    // Nil while no error is pending, else the ERROR datum.
    const kemd::Datum &error() const { return d_error; }

    // Whether an error is pending.
    bool hasError() const
    {
        // `d_error` holds nil or an ERROR datum, nothing else: one compare
        // with nil's word tells them apart (native calls test this after
        // every conversion and call).
        return d_error.word() != kemd::Datum::createNull().word();
    }

    // The pending error's code and message (empty for the code-only form);
    // the message refers to the stored error.  Requires `hasError()`: a
    // context without an error fails a contract check and reads as
    // {UNSPECIFIED_ERROR, empty}.
    kemd::DatumError pendingError() const;

    // Stores the error {`code`, `message`}: code-only when `message` is
    // empty, else a copy of it in the context's allocator; the pending error
    // is then freed (earlier copies of it, and of its message, dangle).
    // `message` may refer to the pending error.  Allocation failure propagates with the
    // pending error unchanged.
    void setError(int code, std::string_view message);

    // `setError(error.code(), error.message())`; how invokers move an error
    // that a native function left in its result into the context.
    void copyError(const kemd::DatumError &error)
    {
        setError(error.code(), error.message());
    }

    // DISPOSED_OBJECT with "The object has already been garbage
    // collected."
    void setDisposedError();

    // WRONG_OBJECT_TYPE with: Type "<typeName>" does not support this
    // operation.
    void setUnsupportedOperationError(std::string_view typeName);

    // UNEXPECTED_TYPE with the datum conversions' type-error text: "Type
    // Error: expected '<expected>', but received '<name>'", then " from "
    // and the printed `path` when one is given.  The name of `value` is its
    // datum type in lower case; a USERDEFINED value is named by `typeName`,
    // or, when that is empty, as the binding layer names script values
    // ("undefined", "aggregate", "array", "function", "unknown").
    void setTypeError(std::string_view           expected,
                      const kemd::Datum         &value,
                      const meft::ObjectPath    *path     = nullptr,
                      const meft::UserTypeNamer &typeName = nullptr);

  private:
    kyrma::Allocator *d_allocator_p;  // the call's allocator
    kemd::Datum       d_error;        // nil, or the pending ERROR datum
};

}  // namespace zukt

#endif
