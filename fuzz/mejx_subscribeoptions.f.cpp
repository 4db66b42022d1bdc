// Subscription objects built from JSON input ("@fn" strings become script
// functions, "@undef" strings undefined) through the "subscribe",
// "resubscribe" and "unsubscribe" members of a subscription table over a
// fake subscription manager.  Each call has one outcome: the manager
// reached once with the object's model name and as many fields as names,
// or an error and the manager untouched; the subscribed state follows;
// callbacks reach only functions of the present subscription; nothing
// stays behind in the table's allocator.

#include <mejx_moqpubtable.h>

#include <mejpi_testcontext.h>

#include <mejp_moqservice.h>

#include <a_moqme_broker.h>
#include <a_moqme_brokeroptions.h>
#include <a_moqme_tablesubscriptionmanager.h>

#include <moqit_modeldescriptor.h>

#include <tukb_indexedtable.h>
#include <tukb_nulltable.h>
#include <tukp_columninfo.h>

#include <zuku_datumutil.h>
#include <zukp_scriptobject.h>
#include <zukp_testscriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/fuzz_input.h"

namespace fuzz_mejx_subscribeoptions {
namespace {

typedef a_moqme::TableSubscriptionManager::Names              Names;
typedef a_moqme::TableSubscriptionManager::PropertiesCallback Callback;

// Counts the calls and answers -2 for models named "fail...".
class Manager : public a_moqme::TableSubscriptionManager {
  public:
    // Grows in answer(), so subscribes and resubscribes count, refused ones included, but
    // unsubscribes do not.
    int         calls = 0;
    std::string modelName;
    // The callback of the latest subscribe, kept after an unsubscribe so that a late delivery can
    // be tried.
    Callback    metadata;

    int answer(const moqit::ModelDescriptor &d, const Names &fields, const Names &names)
    {
        ++calls;
        FUZZ_CHECK(fields.size() == names.size());
        modelName = std::string(d.name.str());
        return modelName.rfind("fail", 0) == 0 ? -2 : 0;
    }
    int subscribe(tukx::SlotTableTransformer *, const moqit::ModelDescriptor &d,
                  const Names &fields, const Names &names, bool, bool,
                  const Callback &meta, const Callback &) override
    {
        // Stored before the answer, so a refused subscribe leaves a callback behind too.
        metadata = meta;
        return answer(d, fields, names);
    }
    int subscribe(tukb::IndexedTable *table, const moqit::ModelDescriptor &d,
                  const Names &fields, const Names &names, bool, bool,
                  const Callback &meta, const Callback &) override
    {
        metadata = meta;
        const int ret = answer(d, fields, names);
        // The key column is added on success only; a refused subscription leaves the table as it
        // came.
        if (ret == 0) {
            tukp::ColumnInfo key("k", tukp::ColumnType::e_ANY);
            table->insertCols(0, &key, 1);
        }
        return ret;
    }
    // No callbacks are passed here, so `metadata` stays the one from the subscribe.
    int resubscribe(tukx::SlotTableTransformer *, const moqit::ModelDescriptor &d,
                    const Names &fields, const Names &names, bool, bool) override
    {
        return answer(d, fields, names);
    }
    int resubscribe(tukb::IndexedTable *, const moqit::ModelDescriptor &d,
                    const Names &fields, const Names &names, bool, bool) override
    {
        return answer(d, fields, names);
    }
    int unsubscribe(tukx::SlotTableTransformer *) override { return 0; }
    int unsubscribe(tukb::IndexedTable *) override { return 0; }
};

class Broker : public a_moqme::Broker {
  public:
    Manager manager;
    void registerPublisher(const std::string &, std::shared_ptr<moqsdk::PublisherWrapper>,
                           const moqsdk::PublisherSettings &) override {}
    void unregisterModel(const std::string &) override {}
    a_moqme::TableSubscriptionManager *tableSubscriptionManager() override
    {
        return &manager;
    }
    moqsdk::ModelNameManager *modelNameManager() override { return nullptr; }
};

// Gives out the same broker whatever the options are, so all calls end in one Manager whose counts
// can be compared.
class Service : public mejp::MoqService {
  public:
    Broker broker;
    mejp::MoqBrokerHandle brokerFor(const mejp::MoqBrokerOptions &) override
    {
        // The broker is a member of this service, which must therefore outlive the handles.
        return mejp::MoqBrokerHandle(&broker, nullptr, nullptr);
    }
    mejp::MoqBrokerHandle setBroker(const mejp::MoqBrokerOptions &,
                                    const std::shared_ptr<a_moqme::Broker> &) override
    {
        return nullptr;
    }
};

// JSON values as the script would hand them over.
struct Builder {
    // Owns every object the converted datums point to. Growth of the vector moves the pointers,
    // not the objects, so addresses already given out stay valid.
    std::vector<std::unique_ptr<zukp::TestScriptObject>> objects;
    // A total over all "@fn" functions; checks compare differences.
    int                                                  functionCalls = 0;

    // Works recursively, so markers are replaced at any depth. Scalars and plain strings are
    // returned as they are, not cloned, so the parsed value must outlive the result.
    kemd::Datum convert(const kemd::Datum &value)
    {
        switch (value.type()) {
          case kemd::Datum::e_MAP: {
            zukp::TestScriptObject *object = add(zukp::ScriptObject::e_OBJECT);
            for (const kemd::DatumMapEntry &entry : value.theMap()) {
                object->putField(entry.key(), convert(entry.value()));
            }
            return zuku::DatumUtil::createScriptObject(object);
          }
          case kemd::Datum::e_ARRAY: {
            zukp::TestScriptObject *object = add(zukp::ScriptObject::e_ARRAY);
            for (const kemd::Datum &element : value.theArray()) {
                object->pushElement(convert(element));
            }
            return zuku::DatumUtil::createScriptObject(object);
          }
          case kemd::Datum::e_STRING:
            if (value.theString() == "@fn") {
                zukp::TestScriptObject *function = add(zukp::ScriptObject::e_FUNCTION);
                // The function captures `this`, so the builder must stay in place for as long as a
                // callback can run.
                function->setFunction([this](zukp::ScriptObject *, zukt::CallContext *,
                                             const zukt::CallArgs &) {
                    ++functionCalls;
                    return kemd::Datum::createNull();
                });
                return zuku::DatumUtil::createScriptObject(function);
            }
            if (value.theString() == "@undef") {
                return zuku::DatumUtil::undefined();
            }
            return value;
          case kemd::Datum::e_DOUBLE: {
            // Whole numbers arrive from scripts as integers.
            const double number = value.theDouble();
            // The range is tested before the cast, because converting a double that does not fit
            // an int is undefined. 3.0 becomes 3; 2.5 and 2e9 stay doubles.
            if (number >= -1e9 && number <= 1e9 && number == double(int(number))) {
                return kemd::Datum::createInteger(int(number));
            }
            return value;
          }
          default:
            return value;
        }
    }

    zukp::TestScriptObject *add(int kind)
    {
        objects.push_back(std::make_unique<zukp::TestScriptObject>(kind));
        return objects.back().get();
    }
};

bool isError(const kemd::ManagedDatum &result)
{
    return result.datum().type() == kemd::Datum::e_ERROR;
}

// One call's outcome: the manager reached once and no error, or an error
// and the manager untouched (a refusal of the manager itself counts as
// reached).
void checkOutcome(const kemd::ManagedDatum &result, const Manager &manager, int callsBefore)
{
    const int reached = manager.calls - callsBefore;
    FUZZ_CHECK(reached == 0 || reached == 1);
    // Success without reaching the manager is a failure of the check, as is a second call within
    // one operation.
    if (!isError(result)) {
        FUZZ_CHECK(reached == 1);
        return;
    }
    const int code = result.datum().theError().code();
    FUZZ_CHECK(!result.datum().theError().message().empty());
    // The manager refuses only "fail..." names, so an error after reaching it must come with such
    // a name and code 1.
    if (reached == 1) {
        FUZZ_CHECK(manager.modelName.rfind("fail", 0) == 0);
        FUZZ_CHECK(code == 1);
    }
    else {
        FUZZ_CHECK(code == 1 || code == 3 || code == 5);
    }
}

// The model name a readable object asks for: its "modelName", after
// "app.@api." when "useAPI" is true.
std::string expectedModelName(const kemd::Datum &object)
{
    const kemd::Datum *name   = object.theMap().find("modelName");
    const kemd::Datum *useApi = object.theMap().find("useAPI");
    std::string        result;
    if (useApi && useApi->type() == kemd::Datum::e_BOOLEAN && useApi->theBoolean()) {
        result = "app.@api.";
    }
    return result.append(name->theString());
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    kyrma::TestAllocator json;
    kemd::ManagedDatum   parsed(&json);
    // Only text that fails to decode is dropped. A bare number or an array goes on and is passed
    // to subscribe as its argument.
    if (kemd::DatumJsonUtil::decodeFromString(
            &parsed, std::string_view(reinterpret_cast<const char *>(data), size))
        != 0) {
        return 0;
    }
    Builder           builder;
    const kemd::Datum object = builder.convert(parsed.datum());

    Service              service;
    Manager             &manager = service.broker.manager;
    mejpi::TestContext   context;
    // Used by the table alone and declared outside its scope, so the count of blocks can be read
    // once the table is gone.
    kyrma::TestAllocator allocator;
    {
        a_moqme::BrokerOptions options;
        mejx::MOQPubTable table(nullptr, &context, nullptr, "t", &service, options,
                                &allocator);
        table.registerWithContext();

        kemd::ManagedDatum result;
        zukt::CallContext  call;
        int                before = manager.calls;
        table.subscribe(&result, &call, zukt::CallArgs(&object, 1));
        checkOutcome(result, manager, before);
        FUZZ_CHECK(table.isSubscribed() == !isError(result));
        if (table.isSubscribed()) {
            // The expected name is read from the parsed JSON, since the converted value is a
            // script object and no longer a map.
            FUZZ_CHECK(manager.modelName == expectedModelName(parsed.datum()));
            // Applies to keyed subscriptions only: a key just ensured must be found again at the
            // same index.
            if (table.keyedTable()) {
                kemd::ManagedDatum row;
                const kemd::Datum  key = kemd::Datum::createInteger(1);
                const int          at  = table.ensureKey(&row, key);
                FUZZ_CHECK(!isError(row) && at >= 0);
                FUZZ_CHECK(table.indexOfKey(&row, key) == at);
            }
            if (manager.metadata) {
                const int calls = builder.functionCalls;
                // Plays the manager delivering metadata: one script call if the subscription has a
                // metadata callback, otherwise none.
                manager.metadata(moqmsg::PropertyMap());
                FUZZ_CHECK(builder.functionCalls - calls
                           == (table.metadataCallback() ? 1 : 0));
            }
        }

        // Saved because a resubscribe, accepted or refused, must leave the subscribed state as it
        // was.
        const bool wasSubscribed = table.isSubscribed();
        result.clear();
        before = manager.calls;
        table.resubscribe(&result, &call, zukt::CallArgs(&object, 1));
        if (wasSubscribed) {
            checkOutcome(result, manager, before);
        }
        else {
            // Without a subscription the call must fail before it gets to the manager.
            FUZZ_CHECK(isError(result) && manager.calls == before);
        }
        FUZZ_CHECK(table.isSubscribed() == wasSubscribed);

        result.clear();
        table.unsubscribe(&result);
        // Unsubscribing without a subscription must report an error; either way the table ends
        // with no keyed table and no callback.
        FUZZ_CHECK(isError(result) == !wasSubscribed);
        FUZZ_CHECK(!table.isSubscribed());
        FUZZ_CHECK(table.keyedTable() == nullptr);
        FUZZ_CHECK(table.metadataCallback() == nullptr);
        // The manager still holds the old callback. Calling it now must reach no script function,
        // whether the subscription was ended or never accepted.
        if (manager.metadata) {
            const int calls = builder.functionCalls;
            manager.metadata(moqmsg::PropertyMap());
            FUZZ_CHECK(builder.functionCalls == calls);
        }
        table.dispose();
    }
    // Checked after the table's destructor has run, so blocks it holds until then are not counted.
    FUZZ_CHECK(allocator.numBlocksInUse() == 0);
    return 0;
}

}  // namespace fuzz_mejx_subscribeoptions
