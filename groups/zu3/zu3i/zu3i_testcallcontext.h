#ifndef INCLUDED_ZU3I_TESTCALLCONTEXT
#define INCLUDED_ZU3I_TESTCALLCONTEXT

// A call context for tests of the engine: it carries its own 2048-byte
// stack arena, as the engine gives every native call, so that errors and
// datums stored in it go when it goes (a context over a heap allocator
// keeps them until that allocator does).
//
// Thread safety: one thread at a time.
//
//   zu3i::TestCallContext context;
//   kemd::Datum value = wrapper->getField(&context, "name");
//   EXPECT_FALSE(context.hasError());

#include <zukt_callcontext.h>

#include <kemma_localsequentialallocator.h>

namespace zu3i {

class TestCallContext : private kemma::LocalSequentialAllocator<2048>,
                        public zukt::CallContext {
  public:
    // A context without an error over its own arena.  Nothing in it
    // throws; saying so spares the compiler an unwinding path that would
    // destroy the half-made arena (which GCC's null check, under the
    // sanitizers, takes for a call through a null pointer).
    TestCallContext() noexcept;
    TestCallContext(const TestCallContext &)            = delete;
    TestCallContext &operator=(const TestCallContext &) = delete;
};

}  // namespace zu3i

#endif
