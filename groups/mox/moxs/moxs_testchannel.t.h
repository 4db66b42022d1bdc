#ifndef INCLUDED_MOXS_TESTCHANNEL_T
#define INCLUDED_MOXS_TESTCHANNEL_T

// Test support of this package (not part of the library): an in-process
// messaging channel and a factory of them whose connects fail or succeed on
// command, and waits that fail a test instead of hanging it.
//
// A `TestChannel` runs everything on one scheduler thread of its own: reads
// through a `moxsc::ReadCbManager`, bytes the test delivers, closing (which
// notifies the observers once).  What the channel's owner writes is kept.

#include <moxsc_channelfactory.h>
#include <moxsc_channelfactoryevent.h>
#include <moxsc_channelpartialimp.h>
#include <moxsc_channelstateobserver.h>
#include <moxsc_channeldecorator.h>
#include <moxsc_readcbmanager.h>

#include <kemmt_timereventscheduler.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_sharedptrutil.h>
#include <kyrs_systemtime.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace moxs_test {

// Generous: a loaded machine may be slow, never this slow.
const std::chrono::seconds k_WAIT(30);

// Polls `condition` (sleeping a little between looks) until it holds;
// false after the generous wait.
inline bool eventually(const std::function<bool()> &condition)
{
    const auto deadline = std::chrono::steady_clock::now() + k_WAIT;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A length-prefixed message: 4-byte big-endian total length, then `body`.
inline std::string frame(const std::string &body)
{
    const std::uint32_t length = std::uint32_t(body.size() + 4);
    std::string result;
    result.push_back(char(length >> 24));
    result.push_back(char(length >> 16));
    result.push_back(char(length >> 8));
    result.push_back(char(length));
    return result + body;
}

inline std::string toString(const kuwb::Blob &blob)
{
    std::string result;
    kuwb::BlobUtil::copyToString(&result, blob);
    return result;
}

class TestChannel : public moxsc::ChannelPartialImp {
  public:
    explicit TestChannel(std::string peer, int sourceId = 0)
    : d_peer(std::move(peer))
    , d_sourceId(sourceId)
    , d_factory(64)
    , d_manager(
          [this](const moxsc::ReadCbManager::Functor &functor,
                 const kyrs::TimeInterval            &time) {
              d_scheduler.scheduleEvent(time, functor);
          },
          this)
    {
        d_scheduler.start();
    }

    ~TestChannel() override
    {
        d_scheduler.stop();
        d_scheduler.cancelAllEvents();
    }

    int read(moxsc::Status            *status,
             int                       numBytes,
             const ReadCallback       &callback,
             const kyrs::TimeInterval &timeout) override
    {
        if (d_closed) {
            if (status) {
                *status = moxsc::Status(d_sourceId,
                                        moxsc::Status::e_CONNECTION, -1);
            }
            return 1;
        }
        d_manager.read(numBytes, callback, timeout);
        return 0;
    }

    int write(moxsc::Status *status, const kuwb::Blob &data, int) override
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        if (d_closed) {
            if (status) {
                *status = moxsc::Status(d_sourceId,
                                        moxsc::Status::e_CONNECTION, -1);
            }
            return 1;
        }
        d_written += toString(data);
        d_changed.notify_all();
        return 0;
    }

    void cancelRead() override { d_manager.cancel(); }

    void close() override
    {
        if (d_closed.exchange(true)) {
            return;
        }
        d_scheduler.scheduleEvent(kyrs::TimeInterval(), [this] {
            d_manager.close();
            notifyChannelDown();
        });
    }

    std::string peerUri() const override { return d_peer; }
    int sourceId() const override { return d_sourceId; }

    // Hands `bytes` to the reads, on the channel's thread.
    void deliver(const std::string &bytes)
    {
        d_scheduler.scheduleEvent(kyrs::TimeInterval(), [this, bytes] {
            kuwb::Blob blob(&d_factory);
            kuwb::BlobUtil::appendBytes(&blob, bytes.data(),
                                        int(bytes.size()));
            d_manager.onData(&blob);
        });
    }

    // Waits until every event queued so far has run.
    void sync()
    {
        std::promise<void> done;
        d_scheduler.scheduleEvent(kyrs::TimeInterval(),
                                  [&done] { done.set_value(); });
        ASSERT_EQ(std::future_status::ready,
                  done.get_future().wait_for(k_WAIT));
    }

    std::string written() const
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        return d_written;
    }

    // Waits until `bytes` have been written in all.
    bool waitWritten(std::size_t bytes)
    {
        std::unique_lock<std::mutex> guard(d_mutex);
        return d_changed.wait_for(guard, k_WAIT, [&] {
            return d_written.size() >= bytes;
        });
    }

    bool isClosed() const { return d_closed; }
    int numActiveReads() const { return d_manager.numActive(); }

  private:
    std::string                   d_peer;
    int                           d_sourceId;
    kuwb::PooledBlobBufferFactory d_factory;
    kemmt::TimerEventScheduler    d_scheduler;
    moxsc::ReadCbManager          d_manager;
    mutable std::mutex            d_mutex;
    std::condition_variable       d_changed;
    std::string                   d_written;
    std::atomic<bool>             d_closed{false};
};

}  // namespace moxs_test

#endif
