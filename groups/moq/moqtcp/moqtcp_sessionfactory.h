#ifndef INCLUDED_MOQTCP_SESSIONFACTORY
#define INCLUDED_MOQTCP_SESSIONFACTORY

// The protocol through which data-model sessions are created.  An
// implementation sends its own feature list first on every connection it
// opens, checks the first message of every connection with
// `SessionFactoryUtil::readFeatureList`, and creates a session (the peer's
// features in its configuration) only when that succeeds.  It owns the
// sessions it creates.
//
// Thread safety: implementations take calls from any thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace moqtcp {

class Session;

class SessionFactory {
  public:
    typedef std::function<void(const std::shared_ptr<Session> &)> SessionCallback;

    virtual ~SessionFactory();

    // Starts serving under `address`: 0 on success.
    virtual int start(const std::string &address) = 0;

    // Closes every session of the factory.
    virtual void stop() = 0;

    // Opens a session to each of `addresses`, handing each to `callback`;
    // 0.
    virtual int connect(std::vector<std::string> addresses, const SessionCallback &callback) = 0;

    // An implementation-defined request; may do nothing.
    virtual void configure(const std::string &argument) = 0;
};

}  // namespace moqtcp

#endif
