/*
 * Drives the model adapter through the entries it registers on a blueprint, so that argument
 * conversion, the check of `this` and error reporting all take part. The fixture ties one broker,
 * one descriptor and one adapter to a hosting script object. A call gets its own call context, and
 * its outcome is flattened to one string, either JSON or "threw " and the message. The tests
 * compare that string, then look at the broker, the model or a subscribed slot table for the
 * effect on the C++ side.
 */
#include <mejmoq_testmodeladapter.h>

#include <mejmoq_testbroker.h>

#include <tukx_slottabletransformer.h>

#include <zukp_testscriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_datumutil.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_testallocator.h>
#include <moxu_symbol.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using mejmoq::MoqTestModelAdapter;

class TestModelAdapterTest : public ::testing::Test {
  protected:
    TestModelAdapterTest()
    : broker(std::make_shared<mejmoq::MoqTestBroker>(&allocator))
    , descriptor(&allocator)
    {
        // The name must be set before the adapter is built, because the constructor registers the
        // model under the descriptor as it stands then.
        descriptor.name = moxu::Symbol("prices");
        adapter = std::make_unique<MoqTestModelAdapter>(
            nullptr, nullptr, broker, descriptor, std::vector<std::string>{"bid", "ask"},
            &allocator);
        // `self` is given a bare pointer; the adapter stays owned by the fixture.
        self.setHostedObject(adapter.get());
        MoqTestModelAdapter::registerScriptMethods(&blueprint);
    }

    const zukt::Blueprint::Entry &entry(const char *name)
    {
        const zukt::Blueprint::Entry *found = blueprint.find(name);
        EXPECT_NE(nullptr, found) << name;
        return *found;
    }

    // The member `name` called on `self` (or `on`); its result as JSON, or
    // "threw <message>".
    std::string call(const char                     *name,
                     const std::vector<kemd::Datum> &arguments = {},
                     zukp::ScriptObject             *on        = nullptr)
    {
        // A fresh context per call keeps one call's pending error out of the next. The result is
        // turned into text while the context is still alive, so no datum leaves this function.
        zukt::CallContext context(&arena);
        const kemd::Datum result = entry(name).method()(
            on ? on : &self, &context, zukt::CallArgs(arguments.data(), int(arguments.size())));
        return outcome(context, result);
    }
    std::string get(const char *name)
    {
        zukt::CallContext context(&arena);
        return outcome(context, entry(name).getter()(&self, &context));
    }
    std::string set(const char *name, const kemd::Datum &value)
    {
        zukt::CallContext context(&arena);
        entry(name).setter()(&self, &context, value);
        // A setter yields no value, so null stands in for it and a successful set reads "null".
        return outcome(context, kemd::Datum::createNull());
    }
    static std::string outcome(const zukt::CallContext &context, const kemd::Datum &result)
    {
        // The error is checked first: when one is pending, the result is not encoded at all.
        if (context.hasError()) {
            return "threw " + std::string(context.pendingError().message());
        }
        std::string text;
        kemd::DatumJsonUtil::encodeToString(&text, result);
        return text;
    }

    static kemd::Datum object(zukp::ScriptObject *o) { return zuku::DatumUtil::createScriptObject(o); }
    kemd::Datum text(const char *t) { return kemd::Datum::copyString(t, &arena); }

    // Members are destroyed in reverse order: `self` goes before the adapter it points to, and the
    // allocator goes last, after everything built on it.
    kyrma::TestAllocator                           allocator;
    std::shared_ptr<mejmoq::MoqTestBroker>         broker;
    moqit::ModelDescriptor                         descriptor;
    std::unique_ptr<MoqTestModelAdapter>           adapter;
    zukp::TestScriptObject                         self;
    zukt::Blueprint                                blueprint;
    kemma::LocalSequentialAllocator<16384>         arena;
};

TEST_F(TestModelAdapterTest, ANewModelIsRegisteredDisconnectedAndUnsubscribed)
{
    EXPECT_EQ("MoqTestModel", blueprint.name());
    EXPECT_EQ(adapter->model(), broker->model(descriptor));
    EXPECT_EQ("false", get("connected"));
    EXPECT_EQ("false", get("transactionActive"));
    EXPECT_EQ("false", call("isTransactionActive"));
    EXPECT_EQ("0", get("subscriptionCount"));
    EXPECT_FALSE(entry("subscriptionCount").setter()) << "read only";
    // With no subscriptions the valid range [0, 0) is empty, so even index 0 gives null rather
    // than an error.
    EXPECT_EQ("null", call("getSubscription", {kemd::Datum::createInteger(0)}));
}

// The slot's row count traces the flow: 0 after k1 is published while disconnected, 1 on
// connecting, 2 once the transaction with k2 has ended, 1 after k1 is erased, and still 1 after
// disconnecting.
TEST_F(TestModelAdapterTest, ScriptsDriveASubscribedTable)
{
    tukx::SlotTableTransformer slot(&allocator);
    // Field "bid" is shown as column "Bid". The two flags come back in the description below as
    // recapModel true and clearOnDisconnect false.
    ASSERT_EQ(0, broker->tableSubscriptionManager()->subscribe(
                     &slot, descriptor, {"bid"}, {"Bid"}, true, false, {}, {}));
    EXPECT_EQ("1", get("subscriptionCount"));
    EXPECT_EQ("{\"columns\":[{\"name\":\"Bid\",\"field\":\"bid\"}],\"recapModel\":true,"
              "\"clearOnDisconnect\":false}",
              call("getSubscription", {kemd::Datum::createInteger(0)}));

    zukp::TestScriptObject values;
    values.putField("bid", kemd::Datum::createInteger(5));
    // The model was made with "bid" and "ask" only; a value for a field it lacks does not make the
    // publish fail.
    values.putField("nofield", kemd::Datum::createInteger(6));
    EXPECT_EQ("null", call("publish", {text("k1"), object(&values)}));
    EXPECT_EQ(0, slot.numRows()) << "disconnected: the record table only";
    EXPECT_EQ("null", set("connected", kemd::Datum::createBoolean(true)));
    EXPECT_EQ("true", get("connected"));
    ASSERT_EQ(1, slot.numRows()) << "connecting recaps";

    EXPECT_EQ("null", set("transactionActive", kemd::Datum::createBoolean(true)));
    EXPECT_EQ("true", call("isTransactionActive"));
    values.putField("bid", kemd::Datum::createInteger(7));
    call("publish", {text("k2"), object(&values)});
    // Rows are counted only after the transaction has ended, so the test says nothing about what
    // the slot shows while it is open.
    EXPECT_EQ("null", call("endTransaction"));
    EXPECT_EQ("false", get("transactionActive"));
    EXPECT_EQ(2, slot.numRows());
    EXPECT_EQ("null", call("erase", {text("k1")}));
    EXPECT_EQ(1, slot.numRows());

    zukp::TestScriptObject names(zukp::ScriptObject::e_ARRAY);
    names.pushElement(text("last"));
    EXPECT_EQ("null", call("addFields", {object(&names)}));
    EXPECT_EQ(1, adapter->model()->fieldMap().count("last"));
    EXPECT_EQ("null", set("connected", kemd::Datum::createBoolean(false)));
    EXPECT_EQ(1, slot.numRows()) << "not a clearOnDisconnect subscription";
    // The slot is a local and dies before the fixture's broker, so it is unsubscribed while it
    // still exists.
    EXPECT_EQ(0, broker->tableSubscriptionManager()->unsubscribe(&slot));
}

TEST_F(TestModelAdapterTest, RefusalsChangeNothing)
{
    zukp::TestScriptObject plain, function(zukp::ScriptObject::e_FUNCTION);
    zukp::TestScriptObject nested;
    nested.putField("bid", object(&plain));
    zukp::TestScriptObject undefinedValue;
    undefinedValue.putField("bid", zuku::DatumUtil::undefined());
    zukp::TestScriptObject good;
    good.putField("bid", kemd::Datum::createInteger(1));
    // Each row spoils one argument. An argument left out reads as undefined, so the second row
    // reports "undefined" and not null. The key and value refusals are worded by the adapter,
    // while the "Type Error" rows come from argument conversion and name the path arguments[0].
    const struct {
        const char              *member;
        std::vector<kemd::Datum> arguments;
        const char              *expected;
    } cases[] = {
        {"publish", {text("k"), kemd::Datum::createInteger(3)},
         "threw Expected: map but received: int"},
        {"publish", {text("k")}, "threw Expected: map but received: undefined"},
        {"publish", {object(&plain), object(&good)},
         "threw 'object'/'array'/'function' is not a valid key type"},
        {"publish", {zuku::DatumUtil::undefined(), object(&good)},
         "threw 'undefined' is not a valid key, please use 'null'"},
        {"publish", {text("k"), object(&nested)},
         "threw 'object'/'array'/'function' is not a valid type"},
        {"publish", {text("k"), object(&undefinedValue)},
         "threw 'undefined' is not a valid type, please use 'null'"},
        {"erase", {object(&function)},
         "threw 'object'/'array'/'function' is not a valid key type"},
        {"getSubscription", {text("x")},
         "threw Type Error: expected 'int', but received 'string' from arguments[0]"},
        {"addFields", {kemd::Datum::createInteger(1)},
         "threw Type Error: expected 'array', but received 'integer' from arguments[0]"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, call(c.member, c.arguments)) << c.member;
    }
    // This has to stand before the publish under a null key at the end, which succeeds.
    EXPECT_EQ(0, adapter->model()->recordTable().numRows()) << "nothing was published";
    // An integer is not taken for a boolean: 1 is refused, and the connection state must stay
    // false.
    EXPECT_EQ("threw Type Error: expected 'bool', but received 'integer' from arguments[0]",
              set("connected", kemd::Datum::createInteger(1)));
    EXPECT_EQ("false", get("connected"));

    // This object hosts no adapter, so the call must fail on `this` although its arguments are
    // good.
    zukp::TestScriptObject stranger;
    EXPECT_NE(std::string::npos,
              call("publish", {text("k"), object(&good)}, &stranger).find("bad 'this'"));
    EXPECT_EQ("null", call("publish", {kemd::Datum::createNull(), object(&good)}))
        << "null is a key";
}

TEST_F(TestModelAdapterTest, DisposeUnregistersTheDescriptorAndSubscribedTablesKeepTheModel)
{
    tukx::SlotTableTransformer before(&allocator), after(&allocator);
    // `before` subscribes while the descriptor is registered; `after` tries the same once it is
    // not, and must get a failure status.
    ASSERT_EQ(0, broker->tableSubscriptionManager()->subscribe(
                     &before, descriptor, {"bid"}, {"Bid"}, true, true, {}, {}));
    adapter->dispose();
    adapter->dispose();  // once
    EXPECT_EQ(nullptr, broker->model(descriptor));
    EXPECT_EQ(-3, broker->tableSubscriptionManager()->subscribe(
                      &after, descriptor, {"bid"}, {"Bid"}, true, true, {}, {}));
    // The broker no longer finds the model by descriptor, yet it still finds it by the table that
    // subscribed earlier.
    EXPECT_EQ(adapter->model().get(), broker->subscribedModel(&before));
    EXPECT_EQ("threw The object has already been garbage collected.", call("endTransaction"));

    // Destroying an adapter that was not disposed leaves the registration.
    {
        // The descriptor is free again after the dispose above, so `other` can register a model of
        // its own. It is destroyed at the closing brace without a dispose, and the lookup that
        // follows must still find a model.
        MoqTestModelAdapter other(nullptr, nullptr, broker, descriptor, {"bid"}, &allocator);
    }
    EXPECT_NE(nullptr, broker->model(descriptor));
    EXPECT_EQ(0, broker->tableSubscriptionManager()->unsubscribe(&before));
}

}  // close unnamed namespace
