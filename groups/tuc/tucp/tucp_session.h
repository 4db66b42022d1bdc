#ifndef INCLUDED_TUCP_SESSION
#define INCLUDED_TUCP_SESSION

// The protocol of a recording session: what recorded code (the table
// instrumentation, the data layer's operations) reports each call to.  A
// call is `begin`, then its arguments through the writer `argumentWriter`
// hands out, then `end`.
//
// Requires: every `begin` is paired with one `end` on the same thread, and
// the argument writers of a call (nested ones first) are released before
// the call's `end`.  Thread safety: the thread of the recorded calls.
//
//   session->begin(cookie, "insertRows", functionType);
//   session->argumentWriter()->writeRange("rows", {5, 2});
//   session->end();

#include <kyrma_managedptr.h>

namespace tucp {

class ArgumentWriter;

class Session {
  public:
    virtual ~Session();

    // Opens the recorded call `functionName` (zero-terminated text that
    // outlives the recording) of the instance `cookie`, of the function
    // type `functionType`.
    virtual void begin(int cookie, const char *functionName,
                       int functionType) = 0;

    // The writer of the open call's arguments; releasing it ends them.
    virtual kyrma::ManagedPtr<ArgumentWriter> argumentWriter() = 0;

    // Closes the innermost open call.
    virtual void end() = 0;
};

}  // namespace tucp

#endif
