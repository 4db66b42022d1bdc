#ifndef INCLUDED_FUZZ_MEMORYCHANNEL
#define INCLUDED_FUZZ_MEMORYCHANNEL

// An asynchronous channel over memory for the harnesses of the TLS channel:
// the harness delivers the peer's bytes (in pieces of its choosing) and
// takes what the channel wrote.  Header only.
//
//   fuzz_memorychannel::MemoryChannel network(&buffers);
//   network.deliver(bytes);                       // serves the queued reads
//   server.receive(network.takeWritten());

#include <kuqmt_asyncchannel.h>
#include <kuqmt_datamsg.h>
#include <kuqso_ipv4address.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kyrs_timeinterval.h>

#include <deque>
#include <memory>
#include <string>

namespace fuzz_memorychannel {

// Serves queued reads from delivered bytes, as the channel pool does, and
// keeps what the channel writes for the server.
class MemoryChannel : public kuqmt_AsyncChannel {
  public:
    explicit MemoryChannel(kuwb::BlobBufferFactory *factory) : d_pending(factory) {}

    int read(int numBytes, const BlobBasedReadCallback &callback) override
    {
        if (d_closed) {
            return -6;
        }
        d_reads.push_back({numBytes, callback, ++d_serial});
        return 0;
    }
    int read(int, const ReadCallback &) override { return -1; }
    int timedRead(int numBytes, const kyrs::TimeInterval &,
                  const BlobBasedReadCallback &callback) override
    {
        return read(numBytes, callback);
    }
    int timedRead(int, const kyrs::TimeInterval &, const ReadCallback &) override { return -1; }
    int write(const kuqmt_DataMsg &, int, void *) override { return -1; }
    int write(const kuqmt_DataMsg &, void *) override { return -1; }
    int write(const std::shared_ptr<kuwb::Blob> &, int) override { return -1; }
    int write(const kuwb::Blob &data, int) override
    {
        std::string bytes;
        kuwb::BlobUtil::copyToString(&bytes, data);
        d_written += bytes;
        return d_closed ? -3 : 0;
    }
    int  setSocketOption(int, int, int) override { return 0; }
    void cancelRead() override { d_reads.clear(); }
    void close() override
    {
        d_closed = true;
        d_reads.clear();
    }
    kuqso_IPv4Address localAddress() const override { return kuqso_IPv4Address(); }
    kuqso_IPv4Address peerAddress() const override { return kuqso_IPv4Address(); }

    void deliver(const std::string &bytes)
    {
        kuwb::BlobUtil::appendBytes(&d_pending, bytes.data(), int(bytes.size()));
        // Bounded: every round either ends a read or the loop stops.
        for (int round = 0; round < 1000 && !d_reads.empty() &&
                            d_pending.length() > 0 &&
                            d_pending.length() >= d_reads.front().numBytes;
             ++round) {
            Read      read   = d_reads.front();
            int       needed = 0;
            const int before = d_pending.length();
            read.callback(SUCCESS, &needed, &d_pending, 1);
            if (d_reads.empty() || d_reads.front().serial != read.serial) {
                continue;
            }
            if (0 == needed) {
                d_reads.pop_front();
            }
            else {
                d_reads.front().numBytes = needed;
                if (d_pending.length() == before) {
                    break;  // nothing taken: waits for more
                }
            }
        }
    }

    std::string takeWritten()
    {
        std::string bytes;
        bytes.swap(d_written);
        return bytes;
    }

  private:
    struct Read {
        int                   numBytes;
        BlobBasedReadCallback callback;
        unsigned              serial;
    };
    kuwb::Blob       d_pending;
    std::deque<Read> d_reads;
    std::string      d_written;
    unsigned         d_serial = 0;
    bool             d_closed = false;
};

}  // namespace fuzz_memorychannel

#endif
