// Answers of a script to the data-model publisher's start, change, recap
// and resolve callbacks, given as JSON (strings "@table", "@fn", "@throw"
// and "@plain" stand for the published table, a function answering true,
// a throwing function and an object of no native kind), answered at once
// or later through the finish methods, against the publisher's test
// surroundings.  Checks: every resolve completes exactly once, a start
// leaves the model either published, pending or forgotten with at most
// one forced stop, and nothing crashes.

#include <mejx_moqpublisher.h>
#include <mejx_publishertestutil.h>

#include <moqat_modelrequests.h>
#include <moqat_resolvemodelcontext.h>
#include <moqsdk_model.h>
#include <moxu_atomicvalidator.h>
#include <moxu_symbol.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zukt_scriptvalue.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kuwb_pooledblobbufferfactory.h>

#include "support/fuzz_input.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fuzz_mejx_publisheranswers {

namespace {

using mejx::MoqPublisher;
// Script objects in this harness come from the test engine, and `World` keeps plain pointers to
// them, so the engine must live as long as they are used.
typedef mejx::PublisherTestEngine::Object Object;

// Surroundings of one run, rebuilt for each input so that no broker stop, timer or script object
// carries over to the next. The publisher and the model hold pointers into it, which is why both
// are created in an inner block that closes before the `World` goes away.
struct World {
    mejx::PublisherTestEngine                engine;
    mejx::PublisherTestBroker                broker;
    mejx::PublisherTestObserverFactory       observers;
    mejx::PublisherTestDispatcher            dispatcher;
    mejx::PublisherTestTimers                timers;
    kuwb::PooledBlobBufferFactory            blobs{4096};
    moqit::RecordPool<moqit::SubscriberData> pool;
    std::shared_ptr<tukb::BasicTable>        native = std::make_shared<tukb::BasicTable>();
    std::unique_ptr<mejx::PublisherTestTable> table;
    Object                                  *tableObject = nullptr;

    World()
    {
        // Two columns and two rows with no values set. The well-formed start answer below names
        // "id" as its record id column, so that name must stay in step with this list.
        const tukp::ColumnInfo infos[] = {tukp::ColumnInfo("id", tukp::ColumnType::e_UNKNOWN),
                                          tukp::ColumnInfo("px", tukp::ColumnType::e_UNKNOWN)};
        native->insertCols(0, infos, 2);
        native->appendRows(2);
        table       = std::make_unique<mejx::PublisherTestTable>(native);
        tableObject = engine.makeObject();
        tableObject->setHostedObject(table.get());
    }

    // The script form of a decoded JSON value.
    kemd::Datum toScript(const kemd::Datum &value, int depth = 0)
    {
        // Bounds the recursion on deeply nested input. The outermost value has depth 0 and depth
        // 16 is still converted, so with 17 arrays inside one another the element of the innermost
        // one is at depth 17 and becomes null.
        if (depth > 16) {
            return kemd::Datum::createNull();
        }
        switch (value.type()) {
          case kemd::Datum::e_MAP: {
            Object *made = engine.makeObject();
            for (const kemd::DatumMapEntry &entry : value.theMap()) {
                made->putField(entry.key(), toScript(entry.value(), depth + 1));
            }
            return zuku::DatumUtil::createScriptObject(made);
          }
          case kemd::Datum::e_ARRAY: {
            Object *made = engine.makeArray();
            const kemd::DatumArrayRef array = value.theArray();
            for (int i = 0; i < int(array.length()); ++i) {
                made->pushElement(toScript(array[i], depth + 1));
            }
            return zuku::DatumUtil::createScriptObject(made);
          }
          case kemd::Datum::e_DOUBLE: {
            const double number = value.theDouble();
            // Whole numbers become integers: 3.0 turns into integer 3, while 2.5 stays a double.
            // The finite test and the strict bound of 1e9 keep the cast to int in range, so 1e9
            // itself also stays a double.
            if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 1e9) {
                return kemd::Datum::createInteger(int(number));
            }
            return value;
          }
          case kemd::Datum::e_STRING: {
            const std::string_view text = value.theString();
            // The word yields the one shared table object each time it occurs, whereas "@plain"
            // below makes a new object at each occurrence, one that hosts nothing.
            if (text == "@table") {
                return zuku::DatumUtil::createScriptObject(tableObject);
            }
            if (text == "@plain") {
                return zuku::DatumUtil::createScriptObject(engine.makeObject());
            }
            if (text == "@fn" || text == "@throw") {
                // The flag is captured by value because the function runs long after this call has
                // returned. A throwing function still returns true; the error is carried by the
                // call context alone.
                const bool fails = text == "@throw";
                return zuku::DatumUtil::createScriptObject(engine.function(
                    [fails](zukp::ScriptObject *, zukt::CallContext *context,
                            const zukt::CallArgs &) {
                        if (fails) {
                            context->setError(1, "thrown");
                        }
                        return kemd::Datum::createBoolean(true);
                    }));
            }
            // Other strings go back as the same datum with no copy made here, so the decoded
            // document must stay in scope while the answer is in use.
            return value;
          }
          default:
            return value;
        }
    }
};

// The model refers to the buffer factory and the record pool of the `World`, so it must not
// outlive them. The requests in the flows use the same name, "fuzzed", and take their field names
// from the two listed here.
std::shared_ptr<moqsdk::Model> makeModel(World *world)
{
    moqsdk::ModelParameters p;
    p.modelId           = 3;
    p.descriptor.name   = moxu::Symbol("fuzzed");
    p.fields            = {"bid", "ask"};
    p.blobBufferFactory = &world->blobs;
    p.dataPool          = &world->pool;
    p.validator         = std::make_shared<moxu::AtomicValidator>();
    return std::make_shared<moqsdk::Model>(std::move(p));
}

// An object whose single field, set to true, tells the publisher that the answer will follow
// through a finish method.
kemd::Datum marker(World *world, const char *name)
{
    Object *made = world->engine.makeObject();
    made->putField(name, kemd::Datum::createBoolean(true));
    return zuku::DatumUtil::createScriptObject(made);
}

// The newest object of the engine, or null when there is none. This finds a wrapper only by
// position, so callers ask right after the dispatcher has run and then test the hosted type with a
// cast.
zukp::ScriptObject *lastCreated(World *world)
{
    return world->engine.created().empty() ? nullptr : world->engine.created().back();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput         in(data, size);
    // Picks the callback that gets the answer from the input: 0 start, 1 change, 2 recap, 3
    // resolve. The same number indexes `markers` and selects the case below, so the three must
    // keep one order. The text is taken last because it uses up the rest of the input.
    const int         flow  = in.takeInRange(0, 3);
    const bool        later = in.takeBool();
    const std::string text  = in.takeRest();

    kemma::LocalSequentialAllocator<16384> arena;
    World                                  world;
    // The provider and the observer factory are set through static functions and refer to this
    // local `World`, so both are reset at the end, before it is destroyed.
    mejx::PublisherSeams::setBrokerProvider(
        [&world](const a_moqme::BrokerOptions &) { return &world.broker; });
    mejx::PublisherSeams::setObserverFactory(&world.observers);

    kemd::ManagedDatum parsed;
    // Text that does not decode as JSON is used as one string, so such input still gives an
    // answer. For example, @table without quotes fails to decode, becomes the string "@table" and
    // then the table object.
    if (0 != kemd::DatumJsonUtil::decodeFromString(&parsed, text)) {
        parsed.adopt(kemd::Datum::copyString(text, parsed.allocator()));
    }
    const kemd::Datum answer = world.toScript(parsed.datum());
    const char *const markers[] = {"asyncStartModel", "asyncChangeModel", "asyncRecapModel",
                                   "asyncResolve"};
    // When the answer comes later, the callback returns only the marker and the real answer is
    // kept for the finish method; otherwise the callback returns the answer itself.
    const kemd::Datum immediate = later ? marker(&world, markers[flow]) : answer;

    Object *callbacks = world.engine.makeObject();
    Object *start     = world.engine.function(
        [&](zukp::ScriptObject *, zukt::CallContext *, const zukt::CallArgs &) {
            // Only flow 0 tests the start answer. The other flows need a started model first, so
            // their start gets a fixed, well-formed answer with the table, its id column and an
            // empty field list.
            if (flow == 0) {
                return immediate;
            }
            Object *good = world.engine.makeObject();
            good->putField("table", zuku::DatumUtil::createScriptObject(world.tableObject));
            good->putField("recordIdColumn", kemd::Datum::createStringRef("id", nullptr));
            good->putField("fields", zuku::DatumUtil::createScriptObject(world.engine.makeArray()));
            return zuku::DatumUtil::createScriptObject(good);
        });
    // One function serves three callbacks because a run exercises just one of them.
    Object *other = world.engine.function(
        [&](zukp::ScriptObject *, zukt::CallContext *, const zukt::CallArgs &) {
            return immediate;
        });
    callbacks->putField("startModel", zuku::DatumUtil::createScriptObject(start));
    callbacks->putField("changeModel", zuku::DatumUtil::createScriptObject(other));
    callbacks->putField("recapModel", zuku::DatumUtil::createScriptObject(other));
    callbacks->putField("resolveModel", zuku::DatumUtil::createScriptObject(other));

    // Declared outside the block because the completion captures it by reference and may still run
    // while the publisher is torn down.
    int completions = 0;
    {
        MoqPublisher publisher(&world.engine, callbacks, a_moqme::BrokerOptions(),
                               &world.dispatcher, &world.timers, &world.blobs);
        auto                   model   = makeModel(&world);
        auto                   wrapper = publisher.wrapper();
        zukt::CallContext      call(&arena);
        const zuku::Reader     reader(&arena, answer);
        // Each flow begins with a start. The start callback is run by way of the dispatcher, so
        // the model's info object is looked up only after the queue has been emptied.
        wrapper->startModel(model, std::make_shared<moqat::StartModelRequest>(
                                       "fuzzed", moqat::ModelTags(),
                                       moqat::NameList{"bid", "ask"}, moqat::NameList()));
        world.dispatcher.runAll();
        zukp::ScriptObject *info = lastCreated(&world);
        // Null when the newest object is not a model info, for example because the start created
        // something else last; the finish calls are then skipped.
        auto *infoWrapper =
            info ? dynamic_cast<MoqPublisher::ModelInfoWrapper *>(info->hostedObject()) : nullptr;
        try {
            switch (flow) {
              case 0:
                if (later && infoWrapper) {
                    publisher.finishStartModel(&call, infoWrapper, reader);
                }
                break;
              case 1:
                wrapper->changeModel(model, std::make_shared<moqat::ChangeModelRequest>(
                                                "fuzzed", moqat::ModelTags(),
                                                moqat::NameList{"ask"}, moqat::NameList(),
                                                moqat::NameList(), moqat::NameList()));
                world.dispatcher.runAll();
                if (later && infoWrapper) {
                    publisher.finishChangeModel(&call, infoWrapper, reader);
                }
                break;
              case 2: {
                // The model must know the recap id before the request is made; the 11 here is the
                // same id that the request carries as its last argument.
                model->addRecapRequest(11);
                wrapper->recapModel(model, std::make_shared<moqat::RecapModelRequest>(
                                               "fuzzed", moqat::ModelTags(),
                                               moqat::NameList{"bid"}, moqat::NameList(), 0,
                                               ~0ull, 11));
                // The objects made for the callback are found by their place after this count.
                // With 7 objects before, the context is at index 8 and the request at index 9, so
                // at least 10 must exist. A late answer uses a marker made beforehand, so the
                // callback adds no object that would shift these places.
                const std::size_t before = world.engine.created().size();
                world.dispatcher.runAll();
                const auto &made = world.engine.created();
                if (later && made.size() >= before + 3 && infoWrapper) {
                    auto *context = dynamic_cast<MoqPublisher::PublishingContextWrapper *>(
                        made[before + 1]->hostedObject());
                    auto *request = dynamic_cast<MoqPublisher::RecapRequestWrapper *>(
                        made[before + 2]->hostedObject());
                    FUZZ_CHECK(context && request);
                    publisher.finishRecapModel(&call, infoWrapper, context, request, reader);
                }
                // Observers that hold a recap are told to go on, after the answer has been given
                // in either way, so that the recap can move past its first step.
                for (mejx::PublisherTestObserver *observer : world.observers.made) {
                    if (observer->recap) {
                        observer->shouldContinue();
                    }
                }
                break;
              }
              case 3: {
                auto context = std::make_shared<moqat::ResolveModelContext>();
                context->setModelName("asked");
                context->setCompletion(
                    [&completions](moqat::ResolveModelContext &, bool) { ++completions; });
                wrapper->resolveModelAsync(context, nullptr);
                world.dispatcher.runAll();
                zukp::ScriptObject *proxy = lastCreated(&world);
                auto *proxyWrapper =
                    proxy ? dynamic_cast<MoqPublisher::ResolveContextWrapper *>(
                                proxy->hostedObject())
                          : nullptr;
                FUZZ_CHECK(proxyWrapper);
                if (later) {
                    // Has its own handler so that an error from the finish method does not skip
                    // the collection and the count below.
                    try {
                        publisher.finishResolve(&call, proxyWrapper, reader);
                    }
                    catch (const zukt::ConversionException &) {
                    }
                }
                // Collects the proxy as a script engine would once nothing refers to it. The count
                // is read only afterwards, so a completion caused by the collection is included,
                // and a second one after an earlier answer would show as 2.
                world.engine.collect(proxy);
                FUZZ_CHECK(completions == 1);
                break;
              }
            }
        }
        catch (const zukt::ConversionException &) {
            // the script's error of a finish method
        }
        // One outcome per start: published, pending or forgotten.
        const auto record = publisher.findModel(model.get());
        FUZZ_CHECK(world.broker.stops.size() <= 2);
        // A record marked as answered must have both its buffer and its table; a record without
        // the mark is still pending and is not held to this.
        if (record && record->live.answered) {
            FUZZ_CHECK(record->live.buffer && record->live.table);
        }
        // A forgotten model must have left at least one stop with the broker, or the broker would
        // go on believing it is published.
        if (!record) {
            FUZZ_CHECK(!world.broker.stops.empty());
        }
        // Timers go first, since their callbacks may queue work that the dispatcher then runs.
        // Only after that is the publisher disposed, and no timer or observer may be left even
        // though the model is still held here.
        world.timers.fireAll();
        world.dispatcher.runAll();
        std::pmr::vector<zukp::ScriptObject *> references;
        publisher.getReferences(&references);
        publisher.dispose();
        model->setStopped();  // the broker's manager would have stopped it
        FUZZ_CHECK(world.timers.numActive() == 0);
        FUZZ_CHECK(world.observers.alive.load() == 0);
    }
    // Runs whatever is still queued now that the publisher is gone; such work must cope with its
    // absence. The seams stay set until this is done.
    world.dispatcher.runAll();
    mejx::PublisherSeams::setBrokerProvider(nullptr);
    mejx::PublisherSeams::setObserverFactory(nullptr);
    return 0;
}

}  // namespace fuzz_mejx_publisheranswers
