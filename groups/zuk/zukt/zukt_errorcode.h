#ifndef INCLUDED_ZUKT_ERRORCODE
#define INCLUDED_ZUKT_ERRORCODE

// The codes of the errors that the script binding layer stores in a call
// context (zukt_callcontext.h), a plain `int`.  Only the message of an error
// reaches a script; the code is for native callers and logs.  Some
// conversion failures carry -1, the code of the datum conversion rules,
// which is not one of these.
//
// Thread safety: constant data; any thread.
//
//   context->setError(zukt::ErrorCode::e_UNEXPECTED_TYPE, "not a number");
//   std::puts(zukt::ErrorCode::toString(5));   // "UNEXPECTED_TYPE"

namespace zukt {

struct ErrorCode {
    enum Enum {
        e_SUCCESS           = 0,  // never stored
        e_UNSPECIFIED_ERROR = 1,
        e_DISPOSED_OBJECT   = 2,
        e_WRONG_OBJECT_TYPE = 3,
        e_READONLY          = 4,
        e_UNEXPECTED_TYPE   = 5,
        e_INVALID_ARG_COUNT = 6,
        e_NOT_READABLE      = 7,
        e_ENGINE_DISABLED   = 8
    };

    // The enumerator's name without its prefix ("SUCCESS", ...), or
    // "(* UNKNOWN zukt::ErrorCode *)" for any other value.  Static storage.
    static const char *toString(int value);
};

}  // namespace zukt

#endif
