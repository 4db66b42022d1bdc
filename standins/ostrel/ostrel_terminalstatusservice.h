#ifndef INCLUDED_OSTREL_TERMINALSTATUSSERVICE
#define INCLUDED_OSTREL_TERMINALSTATUSSERVICE

// The stand-in host's terminal status service,
// "local://terminalstatusservice/a".  A registration ({"register": topic},
// sessionless) is answered with every current status as one non-final
// response (BSON map of name to value), and again whenever a status
// changes, until the client cancels it.  A publisher's message on a
// session ({"publish": "", "data": {...}} or {"update": ...}) is recorded
// and answered, final, with the status reply {"istatus": status}; messages
// still arriving on a session it closed are recorded and left unanswered.
// The service handles the host's "other" messages (to see cancels).
//
// Thread safety: any thread.  Destroy it before its host.
//
//   ostrel::TerminalStatusService status(host, "{\"term.login\": 1}");
//   status.setStatus("term.serverconfig", "1");   // pushed to registrations

#include <ostrel_host.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ostrel {

class TerminalStatusService {
  public:
    // Serves the statuses of the JSON object `statusJson`.
    TerminalStatusService(Host &host, const std::string &statusJson = "{}");
    TerminalStatusService(const TerminalStatusService &) = delete;
    TerminalStatusService &operator=(const TerminalStatusService &) = delete;
    ~TerminalStatusService();

    // Sets `name` to the JSON value `valueJson` and pushes the statuses to
    // every registration.
    void setStatus(const std::string &name, const std::string &valueJson);

    // The status answered to publishers (default 0).
    void setPublishStatus(int status);

    // Registrations open (answered and not cancelled).
    int numRegistrations() const;

    // The JSON texts of the publishers' documents, in order.
    std::vector<std::string> publications() const;

    // Closes every publisher session from the host's side: how many.
    int closePublisherSessions();

  private:
    // Every status as one JSON object.
    std::string statusJson() const;
    void        onRequest(Exchange &exchange);
    void        onOther(Exchange &exchange);

    Host                                  &d_host;
    mutable std::mutex                     d_mutex;
    std::map<std::string, std::string>     d_status;         // name -> JSON value
    std::map<std::uint64_t, Exchange>      d_registrations;  // by session, request id
    std::map<std::uint32_t, Exchange>      d_publishers;     // by session id
    std::set<std::uint32_t>                d_closed;         // sessions it closed
    std::vector<std::string>               d_publications;
    int                                    d_publishStatus = 0;
};

}  // namespace ostrel

#endif
