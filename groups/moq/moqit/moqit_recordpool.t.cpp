#include <moqit_recordpool.h>

#include <moqit_publisherrequest.h>
#include <moqit_subscriberdata.h>

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace moqit_recordpool_test {
namespace {

TEST(RecordPoolTest, ReleasedRecordsComeBackReset)
{
    kyrma::TestAllocator allocator;
    {
        moqit::RecordPool<moqit::SubscriberData> pool(&allocator);
        kyrma::ManagedPtr<moqit::SubscriberData> data = pool.getObject();
        moqit::SubscriberData                   *first = data.get();
        data->type    = moqit::SubscriberData::e_RECAP;
        data->modelId = 4;
        std::shared_ptr<char> bytes(new char[8], std::default_delete<char[]>());
        data->message.appendDataBuffer(kuwb::BlobBuffer(bytes, 8));
        EXPECT_EQ(2, bytes.use_count());

        // The receiver holds it as const, as the interfaces hand it over.
        kyrma::ManagedPtr<const moqit::SubscriberData> received(std::move(data));
        received.reset();
        EXPECT_EQ(1, pool.numAvailableObjects());
        EXPECT_EQ(1, bytes.use_count());   // the message let go of its buffers

        kyrma::ManagedPtr<moqit::SubscriberData> again = pool.getObject();
        EXPECT_EQ(first, again.get());
        EXPECT_EQ(moqit::SubscriberData::e_NONE, again->type);
        EXPECT_EQ(moqit::SubscriberData::k_NO_ID, again->modelId);
        EXPECT_EQ(moqit::SubscriberData::k_NO_ID, again->recapRequestId);
        EXPECT_EQ(0, again->message.length());
        EXPECT_EQ(0, again->message.numBuffers());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(RecordPoolTest, RecordsGoBackFromOtherThreads)
{
    moqit::RecordPool<moqit::PublisherRequest> pool;
    const int                                  k_PER_THREAD = 200;
    std::vector<std::thread>                   threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&pool, t] {
            for (int i = 0; i < k_PER_THREAD; ++i) {
                kyrma::ManagedPtr<moqit::PublisherRequest> r = pool.getObject();
                r->subscriptionId = std::uint64_t(t * k_PER_THREAD + i);
                r->model.setTag("ab", "1");
                r->nextRequest = pool.getObject();
                // Handed to "another party" that lets go on its own thread.
                std::thread([r = std::move(r)]() mutable { r.reset(); }).join();
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(pool.numObjects(), pool.numAvailableObjects());
    EXPECT_LE(pool.numObjects(), 4 * 2 * 2 + 32);
}

}  // namespace
}  // namespace moqit_recordpool_test
