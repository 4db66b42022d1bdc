#ifndef INCLUDED_OSTREL_CLOCKSERVICE
#define INCLUDED_OSTREL_CLOCKSERVICE

// The stand-in host's clock, "local://clock/sync": the request that opens
// the session is answered (final, no payload) and followed at once by a
// sample on the session; the test pushes further samples, time-zone
// updates or the close of the session.  A sample is the session message
// BSON {"updateType": int32 0, "time": int64 epoch ms, "tickcount": int64},
// its tick count read from the layer's clock (`GetTickCount`), so that a
// test moving the manual clock moves the host's tick counts too.
//
// Thread safety: any thread.  Destroy it before its host.
//
//   ostrel::ClockService clock(host, 1700000000000);
//   ...
//   clock.pushSample(1700000000500);   // tick count: GetTickCount()

#include <ostrel_host.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace ostrel {

class ClockService {
  public:
    // Serves the clock; its first sample carries `epochMilliseconds`.
    ClockService(Host &host, std::int64_t epochMilliseconds);
    ClockService(const ClockService &) = delete;
    ClockService &operator=(const ClockService &) = delete;
    ~ClockService();

    // Pushes the sample (`time`, `tickCount`), or (`time`, GetTickCount()):
    // 0, or -1 before the session is open.
    int pushSample(std::int64_t time, std::int64_t tickCount);
    int pushSample(std::int64_t time);

    // Pushes {"updateType": 1, "timezone": name}.
    int pushTimeZone(const std::string &name);

    // Sends any document as a session message (edge cases).
    int pushJson(const std::string &json);

    // Closes the session from the host's side.
    int closeSession();

    // Whether the session has been opened.
    bool isOpen() const;

  private:
    Host                   &d_host;
    const std::int64_t      d_firstTime;
    mutable std::mutex      d_mutex;
    std::optional<Exchange> d_session;
};

}  // namespace ostrel

#endif
