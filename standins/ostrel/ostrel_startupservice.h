#ifndef INCLUDED_OSTREL_STARTUPSERVICE
#define INCLUDED_OSTREL_STARTUPSERVICE

// The stand-in host's start-up services.  "local://hv2startup/configuration"
// answers every request with {"bundleSource": N}.  "local://hv2startup"
// reads the "command" of a request's first payload (JSON or BSON):
// "getStartupParam" is answered with {"startupParam": ...};
// "launchquintar" is recorded and answered with {"processId": ...};
// "reportLazVersion" is recorded (the JSON text of its second payload) and
// answered with {}; any other command is cancelled.  Answers are final
// JSON.  `k_DEFAULT_STATUSES` are the terminal statuses a started host
// serves when nothing else is set.
//
// Thread safety: any thread.  Destroy it before its host.
//
//   ostrel::StartupService startup(host);
//   startup.setStartupParam("-a b");
//   startup.setBundleSource(1);

#include <memory>
#include <string>
#include <vector>

namespace ostrel {

class Host;
struct StartupService_State;

class StartupService {
  public:
    struct Launch {
        std::string executable;     // "sorvelExeName"
        std::string startupParam;   // "startupParam"
    };

    // {"term.login": 1, "term.serverconfig": 1, "term.kvoapiready": 1}
    static const char k_DEFAULT_STATUSES[];

    // Serves both URLs on `host` (not owned): start-up parameter empty,
    // bundle source 0, process id 4242.
    explicit StartupService(Host &host);
    StartupService(const StartupService &)            = delete;
    StartupService &operator=(const StartupService &) = delete;

    // Stops serving both URLs.
    ~StartupService();

    void setStartupParam(const std::string &startupParam);
    void setBundleSource(int bundleSource);
    void setProcessId(int processId);

    // The launches asked for, in order.
    std::vector<Launch> launches() const;

    // The versions reported, as JSON texts, in order.
    std::vector<std::string> reportedVersions() const;

    // The configuration requests answered so far.
    int numConfigurationRequests() const;

  private:
    Host                                 &d_host;
    std::shared_ptr<StartupService_State> d_state;
};

}  // namespace ostrel

#endif
