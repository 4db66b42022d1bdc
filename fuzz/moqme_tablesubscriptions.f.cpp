// The table subscription manager's event path fed by a fake engine: the
// input chooses a run of slot-table subscribes, resubscribes and
// unsubscribes over two descriptors, and of responses (to request ids the
// manager sent or to any id, any status, model id, field ids and group
// ids), publisher events (any subscription id, type and flags), and update
// and recap messages (raw bytes, or built from the input for a model id
// and recap request id it picks), delivered at once or through a queue.
// Checks what the manager promises: the result codes of the protocol
// operations follow the harness's own record of who is subscribed; a
// subscribed table shows one column per field it asked for (an empty list
// shows them all) and an unsubscribed one shows nothing; request ids never
// repeat; once every table is gone no model instance is left.

#include <a_moqme_tablesubscriptionmanagerimp.h>

#include <moqip_engine.h>
#include <moqit_subscriberdata.h>
#include <moqit_subscriberevent.h>
#include <moqit_subscriberresponse.h>
#include <moqmsg_messagewriter.h>
#include <moqmsg_optionswriter.h>

#include <tukx_slottabletransformer.h>

#include <mefp_eventdispatcher.h>

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fuzz_moqme_tablesubscriptions {

namespace {

// Records the request ids it is handed; answers nothing.
struct FakeEngine : moqip::Engine {
    std::vector<std::uint32_t> requestIds;
    std::set<std::uint32_t>    seen;
    // Once true it stays true, so a repeat is caught by any later check().
    bool                       repeated = false;

    // Inserting into the set fails for an id already there: after 5, 6 and 5 again, `repeated` is
    // true and requestIds holds all three. The no-id value is left out, as requests without an id
    // would otherwise count as repeats.
    void note(std::uint32_t id)
    {
        if (id == moqit::PublisherRequest::k_NO_ID) {
            return;
        }
        repeated = repeated || !seen.insert(id).second;
        requestIds.push_back(id);
    }
    void processRequest(kyrma::ManagedPtr<moqit::PublisherRequest> request) override
    {
        // Both ids go through one record, so a recap id equal to any request id, even that of the
        // same request, counts as a repeat. The request itself is owned here and released on
        // return.
        note(request->requestId);
        note(request->recapRequestId);
    }
    const char *name() const override { return "engine"; }
    bool        isBroker() const override { return true; }
    void onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent>) override {}
    void onSubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse>) override {}
    void onResubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse>) override {}
    void onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData>) override {}
    void onRecap(kyrma::ManagedPtr<const moqit::SubscriberData>) override {}
    std::int32_t registerPublisher(moqip::Publisher2 *, const moxu::Symbol &,
                                   const moqip::PublisherProperties &) override { return 0; }
    std::int32_t updatePublisher(moqip::Publisher2 *, const moxu::Symbol &,
                                 const moqip::PublisherProperties &) override { return 0; }
    std::int32_t unregisterPublisher(moqip::Publisher2 *, const moxu::Symbol &) override
    {
        return 0;
    }
    void unregisterPublisherFromAll(moqip::Publisher2 *) override {}
    void logonPublisher(moqip::Publisher2 *) override {}
    void logonSubscriber(moqip::Subscriber2 *) override {}
    using moqip::Engine::logoffPublisher;
    void logoffPublisher(moqip::Publisher2 *, bool) override {}
    void logoffSubscriber(moqip::Subscriber2 *) override {}
    void unblacklistPublisher(moqip::Publisher2 *) override {}
};

struct Queue : mefp::EventDispatcher {
    std::deque<Event> events;
    void dispatch(const Event &event) override { events.push_back(event); }
    void run()
    {
        while (!events.empty()) {
            // The event is copied and removed before it runs, because it may dispatch more events
            // or run the queue again. The loop goes on until those are done too.
            Event e = events.front();
            events.pop_front();
            e();
        }
    }
};

const char *const k_FIELDS[] = {"a", "b", "c", "d"};

// Distinct field names in an order the input picks.
std::vector<std::string> takeFields(FuzzInput *in)
{
    std::vector<std::string> fields;
    // The low four bits choose positions and the high four rotate the names. With 0x37, positions
    // 0, 1 and 2 are taken and shifted by 3, giving "d", "a", "b". One shift for all positions
    // keeps the names distinct; low bits of zero give an empty list, whatever the high bits.
    const int                mask = in->takeByte();
    for (int i = 0; i < 4; ++i) {
        if (mask & (1 << i)) {
            fields.emplace_back(k_FIELDS[(i + (mask >> 4)) % 4]);
        }
    }
    return fields;
}

std::vector<std::string> columnsOf(const std::vector<std::string> &fields)
{
    std::vector<std::string> columns;
    for (const std::string &field : fields) {
        columns.push_back("col_" + field);
    }
    return columns;
}

// Returns either a run of arbitrary bytes or a message built with the writer. The small ranges for
// model, field and group ids match those in respond(), so a message can meet a model the manager
// has learned of.
kuwb::Blob takeMessage(FuzzInput *in, kuwb::BlobBufferFactory *factory, bool recap)
{
    if (in->takeBool()) {
        const std::string bytes = in->takeBytes(in->takeByte());
        kuwb::Blob        blob;
        if (!bytes.empty()) {
            // The array needs the array deleter, since a shared_ptr to char would by default call
            // the wrong delete. The buffer shares the block, so the bytes outlive this function.
            std::shared_ptr<char> block(new char[bytes.size()], std::default_delete<char[]>());
            bytes.copy(block.get(), bytes.size());
            blob.appendDataBuffer(kuwb::BlobBuffer(block, int(bytes.size())));
        }
        return blob;
    }
    const std::uint32_t modelId = in->takeByte() % 4;
    std::unique_ptr<moqmsg::MessageWriter> writer;
    if (recap) {
        writer = std::make_unique<moqmsg::MessageWriter>(factory, modelId, 0u, 0u,
                                                         std::uint32_t(in->takeByte() % 16), 1);
        writer->recapHeader().final = in->takeBool();
    }
    else {
        writer = std::make_unique<moqmsg::MessageWriter>(factory, modelId, 0, 1);
    }
    for (int n = in->takeByte() % 6; n > 0; --n) {
        if (in->takeBool()) {
            writer->setGroup(in->takeByte() % 4);
        }
        const int record = writer->addRecord("r" + std::to_string(in->takeByte() % 8));
        writer->setInt32(record, writer->fieldIndex(in->takeByte() % 6), in->takeByte());
    }
    if (in->takeBool()) {
        moqmsg::OptionsWriter option(factory, in->takeByte() % 2);
        option.addString("k" + std::to_string(in->takeByte() % 3), "v");
        option.finish();
        writer->addOption(option.blob());
    }
    if (in->takeByte() % 8 == 0) {
        writer->deleteAllRecords();
    }
    writer->finish();
    return writer->message();
}

// Member order matters: the manager takes the addresses of the engine and the queue, so it comes
// last, is built after them and is destroyed first. The records it receives come from the pools,
// which also outlive it.
struct Harness {
    kuwb::PooledBlobBufferFactory                factory{128};
    FakeEngine                                   engine;
    Queue                                        queue;
    moqit::RecordPool<moqit::SubscriberResponse> responses;
    moqit::RecordPool<moqit::SubscriberData>     data;
    moqit::RecordPool<moqit::SubscriberEvent>    events;
    moqit::ModelDescriptor                       models[2];
    tukx::SlotTableTransformer                   slots[4];
    // Updated in tableStep() alone, so check() can compare it with the manager's own count. The
    // field count beside it means something only while the slot is subscribed.
    bool                                         subscribed[4] = {};
    std::size_t                                  numFields[4]  = {};
    a_moqme::TableSubscriptionManagerImp         manager;

    // With a null dispatcher the queue stays empty, and running it does nothing.
    explicit Harness(bool queued)
    : manager(&engine, queued ? &queue : nullptr)
    {
        models[0].name = moxu::Symbol("prices");
        models[1].name = moxu::Symbol("prices");
        models[1].setTag("ticker", "IBM");
    }

    // Result codes are ignored, as a slot may already be unsubscribed. The queue is run here,
    // while the manager and pools still exist, because waiting events may refer to them.
    ~Harness()
    {
        for (tukx::SlotTableTransformer &slot : slots) {
            manager.unsubscribe(&slot);
        }
        queue.run();
    }

    void tableStep(FuzzInput *in, int kind)
    {
        const int                      k      = in->takeByte() % 4;
        const moqit::ModelDescriptor  &model  = models[in->takeBool()];
        const std::vector<std::string> fields = takeFields(in);
        std::vector<std::string>       columns = columnsOf(fields);
        const bool                     recap  = in->takeBool();
        const bool                     clear  = in->takeBool();
        const bool                     skew   = in->takeByte() % 16 == 0;
        // One column name more than there are fields makes the lists differ in length, which must
        // be refused with -1; this holds for an empty field list too.
        if (skew) {
            columns.push_back("extra");
        }
        if (kind == 0) {
            const int rc = manager.subscribe(&slots[k], model, fields, columns, recap, clear,
                                             {}, {});
            // The length mismatch takes precedence: a skewed call on a subscribed slot gives -1,
            // not -2. A refused call must leave the slot as it was, so the record changes only on
            // 0.
            FUZZ_CHECK(rc == (skew ? -1 : subscribed[k] ? -2 : 0));
            if (rc == 0) {
                subscribed[k] = true;
                numFields[k]  = fields.size();
            }
        }
        else if (kind == 1) {
            // A refused resubscribe keeps the earlier field count, so check() still expects the
            // earlier columns.
            const int rc = manager.resubscribe(&slots[k], model, fields, columns, recap, clear);
            FUZZ_CHECK(rc == (skew ? -1 : subscribed[k] ? 0 : -3));
            if (rc == 0) {
                numFields[k] = fields.size();
            }
        }
        else {
            const int rc = manager.unsubscribe(&slots[k]);
            FUZZ_CHECK(rc == (subscribed[k] ? 0 : -1));
            subscribed[k] = false;
        }
    }

    void respond(FuzzInput *in)
    {
        auto response = responses.getObject();
        // The coin is drawn even when no id was sent yet; the response then gets an arbitrary id.
        if (in->takeBool() && !engine.requestIds.empty()) {
            response->requestId =
                engine.requestIds[in->takeByte() % engine.requestIds.size()];
        }
        else {
            response->requestId = in->takeIntegral<std::uint32_t>();
        }
        response->status    = moqit::SubscriberResponse::Status(in->takeByte() % 4);
        response->modelId   = in->takeByte() % 4;
        response->errorString = "refused";
        if (in->takeBool()) {
            // Comes before the writes through `fieldMap`. A name drawn twice keeps the later id,
            // and two names may get the same id.
            response->makeFieldMapPrivate();
            for (int n = in->takeByte() % 5; n > 0; --n) {
                (*response->fieldMap)[moxu::Symbol(k_FIELDS[in->takeByte() % 4])] =
                    in->takeByte() % 6;
            }
        }
        for (int n = in->takeByte() % 3; n > 0; --n) {
            response->groupIds.push_back(in->takeByte() % 4);
        }
        // The callback is chosen without regard to the request behind the id, so a subscribe can
        // be answered as a resubscribe.
        if (in->takeBool()) {
            manager.onSubscribeResponse(std::move(response));
        }
        else {
            manager.onResubscribeResponse(std::move(response));
        }
    }

    void event(FuzzInput *in)
    {
        auto e            = events.getObject();
        e->subscriptionId = in->takeByte() % 8;
        e->type           = moqit::SubscriberEventType::Value(1 + in->takeByte() % 3);
        e->flags          = in->takeByte();
        manager.onSubscriberEvent(std::move(e));
    }

    void message(FuzzInput *in, bool recap)
    {
        auto record     = data.getObject();
        record->message = takeMessage(in, &factory, recap);
        if (recap) {
            record->type = moqit::SubscriberData::e_RECAP;
            manager.onRecap(std::move(record));
        }
        else {
            record->type = moqit::SubscriberData::e_UPDATE;
            manager.onUpdate(std::move(record));
        }
    }

    // Runs after each step without first running the queue, so in queued mode the column counts
    // and the manager's own count must be right while events still wait.
    void check()
    {
        std::size_t count = 0;
        for (int k = 0; k < 4; ++k) {
            if (subscribed[k]) {
                ++count;
                // An empty field list shows every column of the store.
                FUZZ_CHECK(numFields[k] == 0
                           || std::size_t(slots[k].numColumns()) == numFields[k]);
            }
            else {
                FUZZ_CHECK(slots[k].numColumns() == 0 && slots[k].numRows() == 0);
            }
        }
        FUZZ_CHECK(manager.subscriptions().numSubscriptions() == count);
        FUZZ_CHECK(!engine.repeated);
    }
};

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz_quietlogging::start();

    if (size > 4096) {
        return 0;
    }
    FuzzInput in(data, size);
    {
        Harness harness(in.takeBool());
        for (int step = 0; step < 64 && in.remaining() > 0; ++step) {
            // Kinds 0 to 2 subscribe, resubscribe and unsubscribe, 3 responds, 4 sends an event, 5
            // an update, 6 a recap, and 7 runs the queue.
            const int kind = in.takeByte() % 8;
            if (kind < 3) {
                harness.tableStep(&in, kind);
            }
            else if (kind == 3) {
                harness.respond(&in);
            }
            else if (kind == 4) {
                harness.event(&in);
            }
            else if (kind < 7) {
                harness.message(&in, kind == 6);
            }
            else {
                harness.queue.run();
            }
            harness.check();
        }
        // Late events are delivered before the tables are unsubscribed below, and the state is
        // checked again.
        harness.queue.run();
        harness.check();
        // The tables are unsubscribed here and not left to the destructor, since the count of
        // model instances must be read while the manager exists. The destructor then repeats the
        // calls and ignores the codes.
        for (tukx::SlotTableTransformer &slot : harness.slots) {
            harness.manager.unsubscribe(&slot);
        }
        FUZZ_CHECK(harness.manager.subscriptions().numModelInstances() == 0);
    }
    return 0;
}

}  // namespace fuzz_moqme_tablesubscriptions
