#ifndef INCLUDED_NYQT_FUNCTIONTYPE
#define INCLUDED_NYQT_FUNCTIONTYPE

// The function types of recorded calls: the number a recording session is
// given with each call, and the name a function registration carries for
// it.  CONSTRUCTOR records the creation of an object (readers take the
// function name for a type name); TRANSACT_BEGIN and TRANSACT_END open and
// close a transaction; PROFILER marks the calls of the table
// instrumentation.
//
// Thread safety: pure functions over constant data; any thread.
//
//   nyqt::FunctionType::toString(nyqt::FunctionType::e_MARKER);  // "MARKER"
//   int type;
//   nyqt::FunctionType::fromString(&type, "PROFILER", 8);  // 0, type 5

namespace nyqt {

struct FunctionType {
    enum Enum {
        e_FUNCTION       = 0,
        e_CONSTRUCTOR    = 1,
        e_SHUTDOWN       = 2,
        e_TRANSACT_BEGIN = 3,
        e_TRANSACT_END   = 4,
        e_PROFILER       = 5,
        e_MARKER         = 6
    };

    static constexpr int k_NUM_TYPES = 7;

    // The name of `type` ("FUNCTION" ... "MARKER"); "" for any other number.
    static const char *toString(int type);

    // Stores in `*result` the number whose name is exactly the `length`
    // bytes at `text` (same length, same bytes, case-sensitive) and returns
    // 0; returns non-zero, storing nothing, when no name is.
    static int fromString(int *result, const char *text, int length);
};

}  // namespace nyqt

#endif
