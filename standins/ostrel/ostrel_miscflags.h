#ifndef INCLUDED_OSTREL_MISCFLAGS
#define INCLUDED_OSTREL_MISCFLAGS

// The stand-in host's configuration flags at "local://envinfo/miscflags":
// every request is answered with one final JSON response holding the flags
// set here, a map of strings ({} until set).
//
// Thread safety: every operation from any thread.
//
//   ostrel::MiscFlags flags(&host);
//   flags.set({{"WCFGMV.larsm.oldsubengine", "1"}});

#include <map>
#include <memory>
#include <string>

namespace ostrel {

class Host;
struct MiscFlags_State;

class MiscFlags {
  public:
    typedef std::map<std::string, std::string> Flags;

    // Serves "local://envinfo/miscflags" on `host` (not owned).
    explicit MiscFlags(Host *host);
    MiscFlags(const MiscFlags &)            = delete;
    MiscFlags &operator=(const MiscFlags &) = delete;

    // Stops serving.
    ~MiscFlags();

    // Replaces the flags served.
    void set(const Flags &flags);

    // The requests answered so far.
    int numRequests() const;

    // The JSON text of `flags` (a map of strings), as served.
    static std::string toJson(const Flags &flags);

  private:
    Host                            *d_host;
    std::shared_ptr<MiscFlags_State> d_state;
};

}  // namespace ostrel

#endif
