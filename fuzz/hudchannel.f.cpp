// A peer's bytes through a network-interface channel: the input is cut
// into received payloads of fuzzed sizes (each delivered as a blob in
// fuzzed buffer sizes) and into reads of fuzzed byte counts, interleaved
// as the input says, with the close at a fuzzed point.  Checks: the reads
// see exactly the delivered bytes, in order, each read gets the bytes it
// asked for once enough are there, nothing is read after the close, and a
// closed channel refuses reads with result 1.

#include <a_moxhud_channel.h>

#include <moxsc_status.h>

#include <hudp_clientsession.h>
#include <hudt_correlator.h>
#include <hudt_request.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_managedptr.h>

#include <fuzz_input.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fuzz_hudchannel {
namespace {

struct SilentSession : hudp::ClientSession {
    hudt::Correlator        tag;
    void                    cancelRequest(const hudt::Correlator &) override {}
    void                    close() override {}
    int                     sendRequest(const hudt::Request &) override { return 0; }
    const hudt::Correlator &correlator() const override { return tag; }
};

struct Run {
    std::vector<std::function<void()>> jobs;   // the session's queue
    std::string                        delivered;
    std::string                        read;
    std::deque<int>                    pendingSizes;
    int                                completed = 0;
    bool                               closed    = false;

    void runJobs()
    {
        while (!jobs.empty()) {
            std::vector<std::function<void()>> now;
            now.swap(jobs);
            for (auto &job : now) {
                job();
            }
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    Run       run;
    // Buffers held by the channel come from these: they outlive it.
    std::deque<kuwb::PooledBlobBufferFactory> factories;
    auto      channel = std::make_unique<a_moxhud::Channel>(
        kyrma::ManagedPtrUtil::make<SilentSession>(nullptr),
        [&run](const std::function<void()> &job, const kyrs::TimeInterval &) {
            run.jobs.push_back(job);
        },
        [] {}, "hv://fuzz", 3);

    auto readOf = [&run](int wanted) {
        return [&run, wanted](const moxsc::Status &status, int *needed, kuwb::Blob *blob,
                              moxsc::Channel *) {
            FUZZ_CHECK(!run.closed);
            if (!status.isSuccess()) {
                return;
            }
            FUZZ_CHECK(blob && blob->length() >= wanted);
            std::string bytes;
            kuwb::BlobUtil::copyToString(&bytes, *blob);
            run.read += bytes.substr(0, std::size_t(wanted));
            kuwb::BlobUtil::erase(blob, 0, wanted);
            *needed = 0;
            ++run.completed;
        };
    };

    int requested = 0;
    while (in.remaining() > 0 && !run.closed) {
        switch (in.takeInRange(0, 3)) {
        case 0: {   // a payload arrives, in buffers of a fuzzed size
            const int bufferSize = in.takeInRange(1, 16);
            const int length     = in.takeInRange(0, 64);
            std::string bytes;
            for (int i = 0; i < length && in.remaining() > 0; ++i) {
                bytes.push_back(char(in.takeByte()));
            }
            factories.emplace_back(bufferSize);
            kuwb::Blob blob(&factories.back());
            kuwb::BlobUtil::appendBytes(&blob, bytes.data(), int(bytes.size()));
            run.delivered += bytes;
            run.runJobs();
            channel->deliver(&blob);
        } break;
        case 1: {   // a read of a fuzzed size
            const int wanted = in.takeInRange(1, 40);
            requested += wanted;
            run.pendingSizes.push_back(wanted);
            FUZZ_CHECK(0 == channel->read(nullptr, wanted, readOf(wanted), kyrs::TimeInterval()));
        } break;
        case 2:
            run.runJobs();
            break;
        case 3:
            if (in.takeInRange(0, 7) == 0) {
                run.runJobs();
                channel->closeNow();
                run.closed = true;
            }
            break;
        }
    }
    if (!run.closed) {
        run.runJobs();
        kuwb::Blob empty;
        channel->deliver(&empty);
    }
    // What was read is a prefix of what came, served whole reads at a time.
    FUZZ_CHECK(run.read.size() <= run.delivered.size());
    FUZZ_CHECK(0 == run.delivered.compare(0, run.read.size(), run.read));
    FUZZ_CHECK(int(run.read.size()) <= requested);
    if (!run.closed) {
        // Reads are served in order as soon as the bytes are there.
        std::size_t expected = 0;
        for (int wanted : run.pendingSizes) {
            if (expected + std::size_t(wanted) > run.delivered.size()) {
                break;
            }
            expected += std::size_t(wanted);
        }
        FUZZ_CHECK(run.read.size() == expected);
    }
    if (run.closed) {
        moxsc::Status status;
        FUZZ_CHECK(1 == channel->read(&status, 1, readOf(1), kyrs::TimeInterval()));
        FUZZ_CHECK(moxsc::Status::e_CONNECTION == status.category);
        run.runJobs();
    }
    channel.reset();
    return 0;
}

}  // namespace fuzz_hudchannel
