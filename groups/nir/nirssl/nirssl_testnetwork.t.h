#ifndef INCLUDED_NIRSSL_TESTNETWORK_T
#define INCLUDED_NIRSSL_TESTNETWORK_T

// Test support shared by the TLS tests of this package (not part of the
// library): a network channel driven by the test, a recorder of read
// callbacks, and a logger configuration that passes everything.

#include <nirssl_sslasyncchannel.h>

#include <kivl_loggermanagerconfiguration.h>
#include <kuqmt_asyncchannel.h>
#include <kuqmt_datamsg.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kyrs_timeinterval.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace nirssl_testnetwork {

inline kivl_LoggerManagerConfiguration passEverything()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, 255, 0, 0);
    return configuration;
}

inline std::string text(const kuwb::Blob &blob)
{
    std::string result;
    kuwb::BlobUtil::copyToString(&result, blob);
    return result;
}

// A network channel driven by the test: reads wait until the test delivers
// bytes and pumps; writes are collected.  It answers reads as the channel
// pool does: the callback takes bytes from the front of the data and says
// how many it needs next.
class FakeNetwork : public kuqmt_AsyncChannel {
  public:
    explicit FakeNetwork(kuwb::BlobBufferFactory *factory) : d_pending(factory) {}

    int read(int numBytes, const BlobBasedReadCallback &callback) override
    {
        return timedRead(numBytes, kyrs::TimeInterval(), callback);
    }
    int read(int, const ReadCallback &) override { return -1; }
    int timedRead(int                          numBytes,
                  const kyrs::TimeInterval    &timeout,
                  const BlobBasedReadCallback &callback) override
    {
        if (d_closed) {
            return -6;
        }
        ++d_numReads;
        d_reads.push_back(Read{numBytes, callback, timeout, ++d_serial});
        return d_readRc;
    }
    int timedRead(int, const kyrs::TimeInterval &, const ReadCallback &) override
    {
        return -1;
    }
    int write(const kuqmt_DataMsg &, int, void *) override { return -1; }
    int write(const kuqmt_DataMsg &, void *) override { return -1; }
    int write(const std::shared_ptr<kuwb::Blob> &, int) override { return -1; }
    int write(const kuwb::Blob &data, int) override
    {
        if (0 != d_writeRc) {
            return d_writeRc;
        }
        d_written += text(data);
        return 0;
    }
    int setSocketOption(int option, int level, int value) override
    {
        d_option = {option, level, value};
        return 7;
    }
    void cancelRead() override
    {
        ++d_numCancels;
        std::deque<Read> reads;
        reads.swap(d_reads);
        for (Read &read : reads) {
            int needed = 0;
            read.d_callback(CANCELED, &needed, &d_pending, 5);
        }
    }
    void close() override
    {
        ++d_numCloses;
        d_closed = true;
        d_reads.clear();
    }
    kuqso_IPv4Address localAddress() const override { return kuqso_IPv4Address(1, 2); }
    kuqso_IPv4Address peerAddress() const override { return kuqso_IPv4Address(3, 4); }

    // --- the test's side ---

    // Adds `bytes` to what has arrived and serves the reads.
    void deliver(const std::string &bytes)
    {
        kuwb::BlobUtil::appendBytes(&d_pending, bytes.data(), int(bytes.size()));
        pump();
    }

    // Serves the reads from what has arrived.
    void pump()
    {
        while (!d_reads.empty() && d_pending.length() >= d_reads.front().d_numBytes &&
               d_pending.length() > 0) {
            Read      read   = d_reads.front();
            int       needed = 0;
            read.d_callback(SUCCESS, &needed, &d_pending, 5);
            if (d_reads.empty() || d_reads.front().d_serial != read.d_serial) {
                continue;
            }
            if (0 == needed) {
                d_reads.pop_front();
            }
            else {
                d_reads.front().d_numBytes = needed;
            }
        }
    }

    // Ends the oldest read with `state`.
    void fail(int state)
    {
        ASSERT_FALSE(d_reads.empty());
        Read read = d_reads.front();
        d_reads.pop_front();
        int needed = 0;
        read.d_callback(state, &needed, &d_pending, 5);
    }

    std::string takeWritten()
    {
        std::string result;
        result.swap(d_written);
        return result;
    }

    struct Read {
        int                   d_numBytes;
        BlobBasedReadCallback d_callback;
        kyrs::TimeInterval    d_timeout;
        unsigned              d_serial;
    };

    kuwb::Blob       d_pending;
    std::deque<Read> d_reads;
    std::string      d_written;
    unsigned         d_serial      = 0;
    int              d_numReads    = 0;
    int              d_numCancels  = 0;
    int              d_numCloses   = 0;
    int              d_readRc      = 0;
    int              d_writeRc     = 0;
    bool             d_closed      = false;
    std::vector<int> d_option;
};

// One read callback's calls.
struct ReadLog {
    struct Call {
        int         state;
        std::string data;
    };
    std::vector<Call> calls;

    // Takes `want` bytes when they are there, then asks for `next` bytes
    // once (taken on the second call).
    kuqmt_AsyncChannel::BlobBasedReadCallback taker(int want, int next = 0)
    {
        return [this, want, next](int state, int *needed, kuwb::Blob *data, int) {
            std::string taken;
            if (0 == state) {
                const bool first = calls.empty() || 0 == next;
                const int  n     = std::min(first ? want : next, data->length());
                taken            = text(*data).substr(0, n);
                kuwb::BlobUtil::erase(data, 0, n);
                *needed = first ? next : 0;
            }
            calls.push_back({state, taken});
        };
    }
};

}  // namespace nirssl_testnetwork

#endif
