#ifndef INCLUDED_PVUD_CALLRECORD
#define INCLUDED_PVUD_CALLRECORD

// The recording of one call of a COM adaptor: the data layer's call frame
// (tukp_callframe.h) opened with the node id, level and session of the
// adaptor's `pvudp::Context`.  At level 2 the call is a FUNCTION with
// named arguments and, when the level is still 2 after the call, a result
// "value"; at level 3 a bare PROFILER call; at other levels nothing.  The
// call is always ended, also when an exception leaves it.
//
// Thread safety: the script thread.
//
//   pvud::CallRecord call(context, objectId, "numRows");
//   ... the call ...
//   if (tukp::InstrumentorArguments *result = call.result())
//       result->writer()->writeInt("value", rows);

#include <tukp_callframe.h>

#include <nyqt_functiontype.h>

namespace kyrma {
class Allocator;
}
namespace pvudp {
class Context;
}
namespace tukp {
class InstrumentorArguments;
}

namespace pvud {

class CallRecord {
  public:
    // Opens the call `name` (a literal) of object `objectId` of `context`
    // (null: nothing is recorded).
    CallRecord(pvudp::Context   *context,
               int               objectId,
               const char       *name,
               int               kind      = nyqt::FunctionType::e_FUNCTION,
               kyrma::Allocator *allocator = nullptr);

    CallRecord(const CallRecord &)            = delete;
    CallRecord &operator=(const CallRecord &) = delete;

    // The record of the arguments at level 2, else null.
    tukp::InstrumentorArguments *arguments() { return d_frame.arguments(); }

    // The record for the result: the arguments' record when the level is
    // still 2, else null.
    tukp::InstrumentorArguments *result();

  private:
    pvudp::Context  *d_context_p;
    tukp::CallFrame  d_frame;
};

}  // namespace pvud

#endif
