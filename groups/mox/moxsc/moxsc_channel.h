#ifndef INCLUDED_MOXSC_CHANNEL
#define INCLUDED_MOXSC_CHANNEL

// The protocol of a messaging channel: a bidirectional byte stream whose
// reads are driven by callbacks that say how many bytes they still need,
// whose writes take whole blobs with a high-water mark, which reports its
// state to observers and carries one opaque user-data object.
//
// Requires of callers: a read callback consumes what it can from the front
// of the blob and stores in `*numNeeded` the total number of bytes it needs
// before it is called again (0 ends the read); on a failure status the two
// pointers may be null and the read is over.  Calling an empty callback
// throws `std::bad_function_call`.
//
// Thread safety: implementations take every operation from any thread;
// callbacks run on whichever thread delivers data or runs a scheduled event.
//
//   channel->read(&status, 4, [](const moxsc::Status &s, int *numNeeded,
//                                kuwb::Blob *data, moxsc::Channel *) {
//       /* consume from *data, set *numNeeded */ }, kyrs::TimeInterval());

#include <moxsc_status.h>

#include <kyrma_managedptr.h>
#include <kyrs_timeinterval.h>

#include <functional>
#include <memory>
#include <string>

namespace kuwb { class Blob; }

namespace moxsc {

class ChannelStateObserver;

class Channel {
  public:
    // (status, numNeeded, data, channel)
    typedef std::function<void(const Status &, int *, kuwb::Blob *, Channel *)>
                                                                 ReadCallback;

    virtual ~Channel();

    // Starts an asynchronous read: `callback` runs when at least `numBytes`
    // bytes are available, on a failure, at `timeout` (an absolute time of
    // the realtime clock; zero means none) or on cancellation.  0 when the
    // read was started; otherwise non-zero, with `*status` filled in when
    // `status` is not null.
    virtual int read(Status                   *status,
                     int                       numBytes,
                     const ReadCallback       &callback,
                     const kyrs::TimeInterval &timeout) = 0;

    // Queues all of `data` for sending; `highWatermark` is the write-queue
    // limit for this write.  0, or non-zero with `*status` filled in.
    virtual int write(Status           *status,
                      const kuwb::Blob &data,
                      int               highWatermark) = 0;

    // Cancels the outstanding read; its callback gets "CANCELED".
    virtual void cancelRead() = 0;

    // Closes the connection.
    virtual void close() = 0;

    // Registers `observer`; `owner` (may be null) lives as long as the
    // registration and is passed back with every notification.
    virtual void addObserver(ChannelStateObserver  *observer,
                             std::shared_ptr<void>  owner) = 0;

    // Removes the registration of `observer`.
    virtual void removeObserver(ChannelStateObserver *observer) = 0;

    // Takes over `userData`, destroying the previous user data first; a
    // null pointer just destroys the current one.
    virtual void setUserData(kyrma::ManagedPtr<void> userData) = 0;

    // The remote endpoint as a URI.
    virtual std::string peerUri() const = 0;

    // The source id put into statuses.
    virtual int sourceId() const = 0;

    // The user data (null when none).
    virtual void *userData() const = 0;
};

}  // namespace moxsc

#endif
