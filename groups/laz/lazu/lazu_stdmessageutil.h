#ifndef INCLUDED_LAZU_STDMESSAGEUTIL
#define INCLUDED_LAZU_STDMESSAGEUTIL

// The two standard replies of the host's services: the status reply that
// ends a request ({"istatus": number} or {"status": bool}, with an optional
// "statusMessage") and the progress reply of long-running requests
// ({"total", "progress", "incremental"}).  Both are read from the first
// payload, JSON or BSON.  A field read before a later failure stays
// written.  Failures are logged at ERROR in "lazu.stdmessageutil".
//
// Thread safety: stateless; any thread.
//
//   int status;  std::string text;
//   if (lazu::StdMessageUtil::parseStatus(&status, &text, reply) && status == 0)
//       { ... }

#include <string>

namespace hudt {
class Message;
}

namespace lazu {

struct StdMessageUtil {
    // A numeric "istatus" (truncated to int) is the status; else a BOOLEAN
    // "status" gives 0 (true) or -1 (false); "statusMessage" is copied when
    // it is a STRING.  True when a status was found.  Logs "no payload",
    // "json should be map" or "parse error".
    static bool parseStatus(int                 *status,
                            std::string         *statusMessage,
                            const hudt::Message &message);

    // The first payload's content type must be exactly "application/json"
    // or "application/bson" (else "bad type"); "total" and "progress" (any
    // number) and "incremental" (BOOLEAN) are all required.  True when all
    // three were read.  Logs "no payload", "bad type", "json should be
    // map" or "parse error"; a decode failure is not logged.
    static bool parseProgress(int                 *progress,
                              int                 *total,
                              bool                *incremental,
                              const hudt::Message &message);
};

}  // namespace lazu

#endif
