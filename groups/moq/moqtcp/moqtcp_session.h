#ifndef INCLUDED_MOQTCP_SESSION
#define INCLUDED_MOQTCP_SESSION

// The protocol of a data-model session: the connection between this
// process and one peer over a byte channel, which carries control messages
// and data messages both ways.  Every sending operation returns 0 without
// sending once the session has begun to stop.  `SessionEventObserver` is
// told when the session stops and of every control message it receives;
// the session holds observers by plain pointer and never owns them.
//
// Thread safety: every operation from any thread; observers are called
// outside the session's lock, from a copy of the observer list.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kuwb { class Blob; }
namespace moqip { class Publisher2; class Subscriber2; }
namespace moqmsg { class ControlMessage; class ModelNameRegistration; }

namespace moqtcp {

struct SessionConfig;

class SessionEventObserver {
  public:
    virtual ~SessionEventObserver();

    virtual void onSessionStopped(std::string_view peerDescription) = 0;

    // Does nothing by default.
    virtual void onControlMessage(std::string_view              peerDescription,
                                  const moqmsg::ControlMessage &message);
};

class Session {
  public:
    virtual ~Session();

    // A registerModelNames message with copies of `entries`; 1 without
    // sending for an empty list.
    virtual int registerModelNames(const std::vector<moqmsg::ModelNameRegistration> &entries) = 0;

    // An unregisterModelNames message; 1 without sending for an empty list.
    virtual int unregisterModelNames(const std::vector<std::string> &names) = 0;

    virtual int unblacklistPublisher() = 0;
    virtual int setModelNamePriorityGroup(std::string_view modelName, int priorityGroup) = 0;
    virtual int setPublisherDistance(std::string_view modelName, int publisherDistance) = 0;
    virtual int setLoad(double load) = 0;

    // Encodes and sends one control message.
    virtual int sendControlMessage(const moqmsg::ControlMessage &message) = 0;

    // Sends one complete, encoded message.
    virtual int sendMessage(const kuwb::Blob &message) = 0;

    // An error message (`code` of moqmsg::ErrorCode); retryable.
    virtual int sendError(int code, std::string_view description) = 0;

    // Adds `observer` unless present; nothing once stopping.
    virtual void addObserver(SessionEventObserver *observer) = 0;

    // Removes the first equal pointer; nothing once stopping.
    virtual void removeObserver(SessionEventObserver *observer) = 0;

    // Logs the request and closes the channel.
    virtual void close() = 0;

    virtual const SessionConfig &config() const = 0;

    // The text naming the peer in logs and observer calls.
    virtual std::string_view peerDescription() const = 0;

    // The endpoint as publisher and as subscriber (null without one).
    virtual moqip::Publisher2  *publisher() const  = 0;
    virtual moqip::Subscriber2 *subscriber() const = 0;
};

}  // namespace moqtcp

#endif
