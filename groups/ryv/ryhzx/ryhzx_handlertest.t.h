#ifndef INCLUDED_RYHZX_HANDLERTEST_T
#define INCLUDED_RYHZX_HANDLERTEST_T

// A bench for the tests of the built-in worksheet functions: a runtime over
// a test allocator, value makers whose texts the runtime stores, and calls
// through the function table's rows, so that each test checks the row and
// its handler together.
//
//   ryhzx::HandlerTest t;
//   ryhzx::Value result;
//   int rc = t.call(&result, ryhzx::FunctionTable::e_SUM,
//                   {t.values().number(1), t.values().number(2)});

#include <ryhzx_error.h>
#include <ryhzx_functiontable.h>
#include <ryhzx_testvalues.t.h>
#include <ryhzx_value.h>

#include <ryhzx_runtime.h>

#include <kyrma_testallocator.h>

#include <string>
#include <vector>

namespace ryhzx {

class HandlerTest {
  public:
    HandlerTest() : d_runtime(&d_allocator), d_values(&d_allocator, &d_runtime)
    {
    }

    // Calls row `id` with `arguments` under `name`; returns the handler's
    // status.
    int call(Value                    *result,
             unsigned                  id,
             const std::vector<Value> &arguments,
             bool                      details = true,
             const char               *name    = "f")
    {
        return FunctionTable::entry(id).handler(
            result, name, details, arguments.data(), unsigned(arguments.size()),
            &d_runtime, &d_allocator);
    }

    // The message of the error `value` ("" without details, "(no error)"
    // for any other kind).
    static std::string message(const Value &value)
    {
        if (!value.isError()) {
            return "(no error)";
        }
        const Error::StackFrame *frame = value.error().frame();
        return frame ? std::string(frame->message) : std::string();
    }

    // The function the error `value` names ("" without details).
    static std::string function(const Value &value)
    {
        const Error::StackFrame *frame =
            value.isError() ? value.error().frame() : nullptr;
        return frame ? std::string(frame->function) : std::string();
    }

    // How many argument values the error `value` holds.
    static std::size_t numArguments(const Value &value)
    {
        const Error::StackFrame *frame =
            value.isError() ? value.error().frame() : nullptr;
        return frame ? frame->arguments.size() : 0;
    }

    const TestValues &values() const { return d_values; }
    ryhzx::Runtime &runtime() { return d_runtime; }
    kyrma::TestAllocator &allocator() { return d_allocator; }

  private:
    kyrma::TestAllocator d_allocator;
    ryhzx::Runtime       d_runtime;
    TestValues           d_values;
};

}  // namespace ryhzx

#endif
