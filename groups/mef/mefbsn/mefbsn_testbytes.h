#ifndef INCLUDED_MEFBSN_TESTBYTES
#define INCLUDED_MEFBSN_TESTBYTES

// Test support: BSON bytes written in a test as hexadecimal text, which
// keeps each element's type, name, size and value visible in the test.
//
// Requires: `text` holds hexadecimal digits (either case) and spaces, an
// even number of digits.  Guarantees: pure functions, any thread.
//
//   std::string document = mefbsn::TestBytes::fromHex("05000000 00");

#include <string>
#include <string_view>

namespace mefbsn {

struct TestBytes {
    // The bytes of the digit pairs of `text`, in order; spaces are skipped
    // (they separate nothing, a pair may straddle one).
    static std::string fromHex(std::string_view text);
};

}  // namespace mefbsn

#endif
