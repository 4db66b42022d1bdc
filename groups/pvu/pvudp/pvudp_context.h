#ifndef INCLUDED_PVUDP_CONTEXT
#define INCLUDED_PVUDP_CONTEXT

// What the adaptors of native algorithms ask of the data layer to record
// their calls: an identifier for each recorded object, the session the
// records go to and how much to record.
//
// Thread safety: the implementation's; the adaptors call on the script
// thread.
//
//   if (context->recordingLevel() == pvudp::Context::e_RECORD_WITH_VALUES)
//       context->debugSession()->...;   // begin, arguments, result, end

#include <memory>

namespace tucp {
class Session;
}

namespace pvudp {

class Context {
  public:
    // Recording levels; any other level records nothing.
    enum RecordingLevel {
        e_RECORD_WITH_VALUES = 2,  // calls with their arguments and results
        e_RECORD_CALLS_ONLY  = 3   // calls without them
    };

    virtual ~Context();

    // A new identifier for a recorded object.
    virtual int createNode() = 0;

    // The shared recording session (may be empty when nothing records).
    virtual const std::shared_ptr<tucp::Session> &debugSession() = 0;

    // The recording level (see `RecordingLevel`).
    virtual int recordingLevel() = 0;
};

}  // namespace pvudp

#endif
