#ifndef INCLUDED_OSTREL_PROCESSMANAGERSERVICE
#define INCLUDED_OSTREL_PROCESSMANAGERSERVICE

// The stand-in host's process manager, "local://processmgr/l".  Each
// launch request ({"arguments", "process", "type": 100} on a new session)
// is recorded and answered with the process reports of the settings, in
// order, as non-final responses on its session; the test may
// send more reports or close a launch's session later.  A report is the
// BSON map {"state", "pid", "exitcode" (optional), "message"}.
//
// Thread safety: any thread.  Destroy it before its host.
//
//   ostrel::ProcessManagerService manager(host,
//       {"{\"state\": 1, \"pid\": 42, \"message\": \"running\"}"});

#include <ostrel_host.h>

#include <mutex>
#include <string>
#include <vector>

namespace ostrel {

class ProcessManagerService {
  public:
    // What the host received for one launch.
    struct Launch {
        std::string process;
        std::string arguments;
        std::string type;
    };

    // Answers every launch with `reports` (JSON objects).
    ProcessManagerService(Host &host, std::vector<std::string> reports);
    ProcessManagerService(const ProcessManagerService &) = delete;
    ProcessManagerService &operator=(const ProcessManagerService &) = delete;
    ~ProcessManagerService();

    // The launches received, in order.
    std::vector<Launch> launches() const;

    // Sends the report `json` on the session of launch `index`: 0, or -1.
    int report(std::size_t index, const std::string &json, bool isFinal = false);

    // Closes the session of launch `index` from the host's side.
    int closeSession(std::size_t index);

  private:
    Host                          &d_host;
    const std::vector<std::string> d_reports;
    mutable std::mutex             d_mutex;
    std::vector<Launch>            d_launches;
    std::vector<Exchange>          d_exchanges;
};

}  // namespace ostrel

#endif
