// Updates and recaps from a publisher, cut into blob buffers of a size the
// input chooses, routed by a moqr::Model with three subscribers in two
// partitions (two share their id sets) and waiters for one recap request;
// then updates routed by a model of one partition, which copies bodies laid
// out as the one it kept before without walking them.
// Checks what the model promises of outside messages: a result of 0 or a
// negative code, every subscriber served or none of a partition's left
// half-written, and every pooled record back in its pool afterwards (the
// subscribers let go of what they receive).

#include <moqr_model.h>
#include <moqr_routerlogger.h>

#include <moqip_publisher2.h>
#include <moqip_subscriber2.h>
#include <moqit_subscriberdata.h>

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <fuzz_blobpieces.h>
#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fuzz_modelmessages {

namespace {

struct Engine : moqip::Publisher2 {
    void processRequest(kyrma::ManagedPtr<moqit::PublisherRequest>) override {}
    const char *name() const override { return "engine"; }
    bool isBroker() const override { return true; }
};

struct Sink : moqip::Subscriber2 {
    void onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent>) override {}
    void onSubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse>) override {}
    void onResubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse>) override {}
    void onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData> data) override
    {
        FUZZ_CHECK(data->type == moqit::SubscriberData::e_UPDATE);
        ++received;
    }
    void onRecap(kyrma::ManagedPtr<const moqit::SubscriberData> data) override
    {
        FUZZ_CHECK(data->type == moqit::SubscriberData::e_RECAP);
        ++received;
    }
    const char *name() const override { return "sink"; }
    int received = 0;
};

using fuzz_blobpieces::chunksOf;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quietlogging::start();
    if (size > (1u << 16)) {
        return 0;
    }
    FuzzInput         in(data, size);
    const std::uint8_t choices = in.takeByte();
    const int          chunk   = 1 + in.takeByte();
    const std::string  bytes   = in.takeRest();

    kuwb::PooledBlobBufferFactory            factory(64);
    moqit::RecordPool<moqit::SubscriberData> dataPool;
    moqr::Model_SubscriberInfoPool           infoPool;
    moqr::ModelRecapInfoPool                 recapPool;
    moqr::RouterLogger                       logger{moqr::RouterLoggerConfig()};
    Engine                                   engine;
    Sink                                     a, b, c;
    moqr::ModelContext context;
    context.subscriberDataPool = &dataPool;
    context.subscriberInfoPool = &infoPool;
    context.recapInfoPool      = &recapPool;
    context.engine             = &engine;
    context.routerLogger       = &logger;
    context.blobBufferFactory  = &factory;
    {
        moqr::Model model(&context);
        model.instance = 7;
        model.name     = moxu::Symbol("fuzzed");
        const std::vector<std::uint32_t> fieldsAB{1, 2}, fieldsC{2, 3, 300}, groups{0, 5};
        model.addSubscriber(&a, fieldsAB, groups);
        model.addSubscriber(&b, fieldsAB, groups);
        model.addSubscriber(&c, fieldsC, {0});
        FUZZ_CHECK(2 == model.partitioner().numPartitions());
        model.addRecapWaiter(8, &a, 1);
        model.addRecapWaiter(8, &c, 3);

        moqit::SubscriberData message;
        message.publisher      = &engine;
        message.modelId        = 3;
        message.recapRequestId = (choices & 1) ? 8 : 9;
        message.message        = chunksOf(bytes, chunk);

        const int update = model.routeUpdate(message);
        FUZZ_CHECK(update <= 0);
        if (update == 0) {
            FUZZ_CHECK(a.received == 1 && b.received == 1 && c.received == 1);
        }
        FUZZ_CHECK(dataPool.numAvailableObjects() == dataPool.numObjects());

        const int before = a.received + b.received + c.received;
        const int recap  = model.routeRecap(message);
        FUZZ_CHECK(recap <= 0);
        if (!(choices & 1)) {
            FUZZ_CHECK(recap == -1);
        }
        if (recap == 0) {
            FUZZ_CHECK(a.received + b.received + c.received == before + 2);
        }
        FUZZ_CHECK(dataPool.numAvailableObjects() == dataPool.numObjects());
        FUZZ_CHECK(model.numRecapRequests() <= 1);
    }
    // The model's reset gave every info back.
    FUZZ_CHECK(infoPool.numAvailableObjects() == infoPool.numObjects());
    FUZZ_CHECK(recapPool.numAvailableObjects() == recapPool.numObjects());

    // A model of one partition keeps the layout of what it kept whole and
    // copies a body laid out alike without walking it: the message in one
    // buffer twice (the layout read, then used), cut as chosen, then with
    // one byte changed, each checked against that layout.
    {
        Sink        alone;
        moqr::Model model(&context);
        model.instance = 7;
        model.addSubscriber(&alone, {1, 2, 3, 300}, {0, 5});
        FUZZ_CHECK(1 == model.partitioner().numPartitions());
        std::string changed = bytes;
        if (!changed.empty()) {
            changed[(std::size_t(choices) * 131 + std::size_t(chunk)) % changed.size()] ^=
                char(1 + (choices >> 1));
        }
        int served = 0;
        const int whole = int(bytes.size()) + 1;
        for (const kuwb::Blob &blob : {chunksOf(bytes, whole), chunksOf(bytes, whole),
                                       chunksOf(bytes, chunk), chunksOf(changed, whole)}) {
            moqit::SubscriberData message;
            message.publisher = &engine;
            message.message   = blob;
            const int rc      = model.routeUpdate(message);
            FUZZ_CHECK(rc <= 0);
            served += rc == 0;
            FUZZ_CHECK(alone.received == served);
            FUZZ_CHECK(dataPool.numAvailableObjects() == dataPool.numObjects());
        }
    }
    FUZZ_CHECK(infoPool.numAvailableObjects() == infoPool.numObjects());
    return 0;
}

}  // namespace fuzz_modelmessages
