#ifndef INCLUDED_LAZU_PROCESSLAUNCHERMESSAGES
#define INCLUDED_LAZU_PROCESSLAUNCHERMESSAGES

// The documents of the host's terminal status service (registration for a
// topic, the status messages that follow, the publisher side) and of its
// process manager (the launch request and the launched process's state
// reports).  Builders append one BSON payload to a message the caller
// sends; readers take the first payload, JSON or BSON.
//
//   registration  {"register": topic}
//   launch        {"arguments": text, "process": program, "type": 100}
//   state report  {"state": 0 | 1 | 2, "pid": number, "exitcode": number
//                  (optional), "message": text}
//   publish       {"publish" | "update" | "": "", "data": {entries}}
//
// Thread safety: stateless; any thread.
//
//   hudt::Message request;
//   lazu::ProcessLauncherMessages::buildLaunchRequest(&request, "notepad.exe",
//                                                     "a.txt", &factory);
//   session->sendRequest(request);

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace hudt {
class Message;
}
namespace kemd {
class Datum;
class ManagedDatum;
}
namespace kuwb {
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}

namespace lazu {

struct ProcessLauncherMessages {
    // Topic name to value, as the status messages and publishers carry them.
    typedef std::map<std::string, kemd::Datum>        Fields;
    typedef std::map<std::string, kemd::ManagedDatum> Status;

    // Publish operations.
    enum { e_PUBLISH = 0, e_UPDATE = 1 };

    // Appends {"register": topic}.
    static void buildRegisterRequest(hudt::Message           *message,
                                     std::string_view         topic,
                                     kuwb::BlobBufferFactory *factory);

    // Writes every entry of the first payload's map into `*status`: a deep
    // copy replacing the value of an existing key, or a new entry whose
    // value lives in `allocator` (null: the default).  0; -1 without a log
    // when there is no payload, it does not decode or is not a map.
    static int parseTerminalStatus(const hudt::Message &message,
                                   Status              *status,
                                   kyrma::Allocator    *allocator = nullptr);

    // Appends {"arguments", "process", "type": 100}.
    static void buildLaunchRequest(hudt::Message           *message,
                                   std::string_view         process,
                                   std::string_view         arguments,
                                   kuwb::BlobBufferFactory *factory);

    // Reads a state report, fields in the order state, pid, exit code,
    // message; the pid, the exit code (null when absent) and the message
    // are written as they are read.  0; -1 with ERROR "parse error" when a
    // field is missing or mistyped (or the payload is not a map), or
    // "invalid process state" for a state other than 0, 1 and 2 (the state
    // then untouched); category "lazu.ProcessLauncherMessages".
    static int parseProcessState(int                         *state,
                                 int                         *pid,
                                 std::optional<std::int64_t> *exitCode,
                                 std::string                 *text,
                                 const hudt::Message         &message);

    // Appends the publish document of `operation` (`e_PUBLISH` or
    // `e_UPDATE`; any other gives the empty key) with `fields` under
    // "data", in the map's key order.
    static void buildPublishMessage(hudt::Message           *message,
                                    int                      operation,
                                    const Fields            &fields,
                                    kuwb::BlobBufferFactory *factory);
};

}  // namespace lazu

#endif
