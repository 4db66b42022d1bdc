/*
 * Checks how ContextBinding::bind() turns a member that works on a DatamodelContext into a native
 * function that script can call. The fixture's call() binds one of the free functions below,
 * invokes it with a this object, the current call context and a vector of datums, and hands back
 * the resulting datum. What the member received goes into g_seen, while a failure stays in the
 * call context, where error() turns it into text. Each test compares these outcomes. A pending
 * error survives from one call to the next, so a test that goes on after a failure has to call
 * reset() first.
 */
#include <mejm_contextbinding.h>

#include <mejm_datamodelcontext.h>

#include <mejmoq_testbrokeradapter.h>

#include <mejt_modeloptions.h>

#include <zukp_garbagecollectable.h>
#include <zukp_testscriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_scriptvalue.h>
#include <zuku_datumutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_countingallocator.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace mejm_contextbinding_t {
namespace {

using mejm::ContextBinding;
using mejm::DatamodelContext;
// Result type of the members that create objects. An empty Made is a valid answer too, used where
// a test looks only at the arguments received.
typedef kyrma::ManagedPtr<zukp::ScriptObject> Made;
typedef mejm::ContextArgumentTypes            T;

// Script-visible natives of every argument kind.
class Collectable : public zukp::GarbageCollectable {
  public:
    // The fakes hold no script objects, so there is nothing to report here and no back pointer to
    // keep or clear below.
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *) override {}
    void setScriptObject(zukp::ScriptObject *) override {}
    void scriptObjectCollected() override {}
};

// The data-layer protocols' own operations, answered plainly.
class PlainModel : public mejgc::Model {
  public:
    const mejt::ModelOptions &options() const override { return d_options; }
    std::shared_ptr<tuzz::LumoEnvironment> environment() const override { return nullptr; }

  private:
    mejt::ModelOptions d_options;
};

class PlainTable : public mejgc::Table {
  public:
    std::string_view typeName() const override { return "Table"; }
    std::shared_ptr<tukp::Table> table() const override { return nullptr; }
    bool isTransactionActive() const override { return false; }
    bool isAncestorTransactionActive() const override { return false; }
};

// Joins the base that a script object can host with the protocol that a converter looks for. The
// model and table fakes differ only in PROTOCOL, and that alone makes one of them unacceptable
// where the other is expected.
template <class PROTOCOL>
class FakeNode : public Collectable, public PROTOCOL {
  public:
    void              detach() override {}
    int               nodeId() const override { return 0; }
    // The model fake answers "Table" here as well, yet it is accepted as a model argument, so the
    // conversion does not depend on this name.
    std::string_view  kindName() const override { return "Table"; }
    std::string_view  name() const override { return "fake"; }
    kyrma::Allocator *allocator() const override { return nullptr; }
};

// Gives memberS17 a factory argument that converts. The member never calls createEnvironment(), so
// the null result is not used.
class FakeEnvironmentFactoryProtocol : public mejgc::EnvironmentFactory {
  public:
    kyrma::ManagedPtr<tuzz::LumoEnvironment> createEnvironment(kyrma::Allocator *) override
    {
        return nullptr;
    }
};

// What the bound test members saw.
struct Seen {
    // Counts the runs of a member. An unchanged count after a call shows that the conversion
    // stopped it before the member was entered.
    int              calls = 0;
    std::string      name;
    T::Model        *model = nullptr;
    T::Table        *table = nullptr;
    // Keeps the whole optional rather than a pointer, so that an absent argument stays distinct
    // from one that is present but null.
    std::optional<T::Table *> optionalTable;
    a_moqme::BrokerOptions    options;
    mejm::OptionalValue       value;
};
// Global because the bound members are plain functions with no route to the fixture. The fixture's
// constructor clears it, so values and counts add up within one test but do not leak into the
// next.
Seen g_seen;

Made madeObject()
{
    return kyrma::ManagedPtrUtil::make<zukp::TestScriptObject>(nullptr);
}

// Takes three script arguments: model, name and table are arguments[0], [1] and [2]. The context
// and the holder are supplied by the binding and do not count in that numbering.
Made memberS6(DatamodelContext *, kemd::ManagedDatum *, T::Model *model,
              std::string_view name, T::Table *table)
{
    ++g_seen.calls;
    g_seen.model = model;
    g_seen.name  = std::string(name);
    g_seen.table = table;
    return madeObject();
}

// Makes an object and reports an error as well.
Made memberS5(DatamodelContext *, kemd::ManagedDatum *holder, T::Model *,
              std::string_view name)
{
    ++g_seen.calls;
    // The holder takes ownership of what it adopts, so the message text is allocated from the
    // holder's own allocator. The "inline" error has no text to store and therefore gets by with a
    // null allocator.
    if (name == "inline") {
        holder->adopt(kemd::Datum::createError(7, {}, nullptr));
    }
    else {
        holder->adopt(kemd::Datum::createError(1, "made but failed",
                                               holder->allocator()));
    }
    return madeObject();
}

Made memberS24(DatamodelContext *, kemd::ManagedDatum *, T::Model *,
               std::string_view, std::optional<T::Table *> table)
{
    ++g_seen.calls;
    g_seen.optionalTable = table;
    return Made();
}

Made memberS16(DatamodelContext *, kemd::ManagedDatum *, T::Model *,
               std::string_view, mejm::OptionalText key)
{
    ++g_seen.calls;
    g_seen.name = key ? std::string(*key) : std::string("<none>");
    return Made();
}

Made memberS17(DatamodelContext *, kemd::ManagedDatum *, std::string_view,
               T::EnvironmentFactory *, const T::SubscriptionIdentity &identity,
               const T::ModelOptions &options)
{
    ++g_seen.calls;
    // Packs both optional records into one string, with -1 for an absent one. For example, no
    // identity together with immediateCompute set to true gives "-1 1".
    g_seen.name = std::to_string(identity ? identity->serialNumber : -1) + " "
                + std::to_string(options ? int(options->immediateCompute) : -1);
    return Made();
}

Made memberS11(DatamodelContext *, kemd::ManagedDatum *,
               const a_moqme::BrokerOptions &options)
{
    ++g_seen.calls;
    g_seen.options = options;
    return madeObject();
}

Made memberS19(DatamodelContext *, kemd::ManagedDatum *, T::Model *,
               std::string_view, const mejm::OptionalValue &value)
{
    ++g_seen.calls;
    g_seen.value = value;
    return Made();
}

// Returns a reference into the holder, valid only while the holder lives, so the binding must copy
// the value before the holder goes. The string is too long for inline storage, which makes that
// copy visible as allocated memory.
const kemd::Datum &memberS28(DatamodelContext *, kemd::ManagedDatum *holder)
{
    ++g_seen.calls;
    holder->adopt(kemd::Datum::copyString("a value longer than inline",
                                          holder->allocator()));
    return holder->datum();
}

void memberS32(DatamodelContext *, bool)
{
    ++g_seen.calls;
}

// Member order matters. The arena precedes the call context that allocates from it, and each
// wrapper follows the object it hosts, so destruction in reverse order removes the user before the
// thing used.
class ContextBindingTest : public ::testing::Test {
  protected:
    // The callbacks give fixed answers, such as zone "UTC" and 0, to keep the tests independent of
    // the machine. A new fixture is built for each test, which is why g_seen is cleared here.
    ContextBindingTest()
    : d_context(nullptr, DatamodelContext::SubscriptionManagerFunction(),
                [](std::string *zone) { *zone = "UTC"; },
                [] { return std::int64_t(0); }, [] { return kemt::Datetime(); },
                std::nullopt, nullptr, nullptr, nullptr, std::nullopt)
    , d_this(zukp::ScriptObject::e_OBJECT)
    , d_callContext(std::make_unique<zukt::CallContext>(&d_arena))
    {
        g_seen = Seen();
        d_this.setHostedObject(&d_context);
        d_modelObject.setHostedObject(&d_model);
        d_tableObject.setHostedObject(&d_table);
        d_brokerObject.setHostedObject(&d_broker);
    }

    // Binds afresh on each call but reuses d_callContext, so an error left by an earlier call is
    // still pending. Without a self argument the call runs on d_this, which hosts d_context.
    template <class FUNCTION>
    kemd::Datum call(FUNCTION                        function,
                     const std::vector<kemd::Datum> &arguments,
                     zukp::ScriptObject             *self = nullptr)
    {
        const zukt::NativeFunction bound = ContextBinding::bind(function);
        return bound(self ? self : &d_this, d_callContext.get(),
                     zukt::CallArgs(arguments.data(), int(arguments.size())));
    }

    // Gives the code, a space and the message, or "none". An error with code 7 and no message
    // therefore reads "7 " with a trailing space.
    std::string error() const
    {
        return d_callContext->hasError()
                   ? std::to_string(d_callContext->pendingError().code()) + " "
                         + std::string(d_callContext->pendingError().message())
                   : "none";
    }

    // A fresh call context, without an error.
    void reset() { d_callContext = std::make_unique<zukt::CallContext>(&d_arena); }

    static kemd::Datum object(zukp::ScriptObject *o)
    {
        return zuku::DatumUtil::createScriptObject(o);
    }
    // The text lives in the arena and goes with it, so tests need not destroy these datums.
    kemd::Datum text(const char *t) { return kemd::Datum::copyString(t, &d_arena); }

    DatamodelContext                   d_context;
    zukp::TestScriptObject             d_this;
    FakeNode<PlainModel>               d_model;
    FakeNode<PlainTable>               d_table;
    mejmoq::MoqTestBrokerAdapter       d_broker{nullptr, nullptr, nullptr,
                                                a_moqme::BrokerOptions()};
    zukp::TestScriptObject             d_modelObject, d_tableObject, d_brokerObject;
    kemma::LocalSequentialAllocator<8192> d_arena;
    std::unique_ptr<zukt::CallContext> d_callContext;
};

TEST_F(ContextBindingTest, ArgumentsConvertInOrderAndReachTheMember)
{
    const kemd::Datum result =
        call(&memberS6, {object(&d_modelObject), text("name"),
                         object(&d_tableObject), kemd::Datum::createInteger(5)});
    EXPECT_EQ("none", error());
    EXPECT_EQ(1, g_seen.calls);
    EXPECT_EQ(&d_model, g_seen.model);
    EXPECT_EQ("name", g_seen.name);
    EXPECT_EQ(&d_table, g_seen.table) << "the extra argument is ignored";
    EXPECT_TRUE(zuku::DatumUtil::isScriptObject(result));
}

TEST_F(ContextBindingTest, TheFirstFailingConversionIsTheErrorAndNothingRuns)
{
    struct Case {
        std::vector<kemd::Datum> arguments;
        const char              *error;
    };
    // The first row has two bad arguments, an integer for the name and null for the table, and
    // only arguments[1] may be reported. The last row passes nothing, so the missing model reads
    // as undefined.
    const Case cases[] = {
        {{object(&d_modelObject), kemd::Datum::createInteger(1), kemd::Datum::createNull()},
         "5 Type Error: expected 'string', but received 'integer' from arguments[1]"},
        {{object(&d_modelObject), text("n"), kemd::Datum::createNull()},
         "-1 Type Error: expected 'class mejgc::Table *', but received 'nil' from arguments[2]"},
        {{object(&d_modelObject), text("n"), object(&d_modelObject)},
         "-1 Type Error: expected 'class mejgc::Table *', but received 'aggregate' from "
         "arguments[2]"},
        {{object(&d_tableObject), kemd::Datum::createNull()},
         "-1 Type Error: expected 'class mejgc::Model *', but received 'aggregate' from "
         "arguments[0]"},
        {{}, "-1 Type Error: expected 'class mejgc::Model *', but received 'undefined' from "
             "arguments[0]"},
    };
    for (const Case &c : cases) {
        // Needed for each row, because a pending error is not replaced by a later one. The call
        // count is not cleared, so a run in one row would fail the check in the rows after it too.
        reset();
        const kemd::Datum result = call(&memberS6, c.arguments);
        EXPECT_EQ(c.error, error());
        EXPECT_EQ(kemd::Datum::e_NIL, result.type());
        EXPECT_EQ(0, g_seen.calls);
    }
}

TEST_F(ContextBindingTest, AThisWithoutAContextRunsNothing)
{
    // Hosts no context, so the binding finds nothing to run the member on.
    zukp::TestScriptObject plain(zukp::ScriptObject::e_OBJECT);
    call(&memberS32, {kemd::Datum::createBoolean(true)}, &plain);
    EXPECT_EQ("5 Type Error: expected 'class mejm::DatamodelContext', but received "
              "'bad 'this' argument' from thisArgument",
              error());

    reset();
    d_callContext->setError(3, "earlier");
    call(&memberS32, {kemd::Datum::createInteger(1)}, &plain);
    EXPECT_EQ("3 earlier", error()) << "an error already pending stands";

    reset();
    // d_this still hosts the context, but a disposed one gives its own error with code 2 instead
    // of the bad this message.
    d_context.dispose();
    call(&memberS32, {kemd::Datum::createBoolean(true)});
    EXPECT_EQ("2 The object has already been garbage collected.", error());
    EXPECT_EQ(0, g_seen.calls);
}

TEST_F(ContextBindingTest, AnErrorInTheHolderDropsTheResult)
{
    // memberS5 returns an object and also leaves an error in its holder. The error wins and the
    // result becomes null, although the member did run, as the count of 1 shows.
    EXPECT_EQ(kemd::Datum::e_NIL,
              call(&memberS5, {object(&d_modelObject), text("n")}).type());
    EXPECT_EQ("1 made but failed", error());
    EXPECT_EQ(1, g_seen.calls);

    reset();
    call(&memberS5, {object(&d_modelObject), text("inline")});
    EXPECT_EQ("7 ", error()) << "an inline error gives its code and no text";
}

TEST_F(ContextBindingTest, AHolderValueIsCopiedIntoTheCallsAllocator)
{
    kemma::CountingAllocator counting;
    d_callContext = std::make_unique<zukt::CallContext>(&counting);
    kemd::Datum result = call(&memberS28, {kemd::Datum::createInteger(1)});
    EXPECT_EQ("none", error());
    ASSERT_EQ(kemd::Datum::e_STRING, result.type());
    EXPECT_EQ("a value longer than inline", result.theString());
    EXPECT_LT(0, counting.numBytesInUse()) << "the holder went; its copy is the call's";
    // The result belongs to the caller, so it has to be destroyed with the allocator it was copied
    // into. The count returning to 0 shows that nothing else was left behind.
    kemd::Datum::destroy(result, &counting);
    EXPECT_EQ(0, counting.numBytesInUse());
    // The counting allocator is local to this test while d_callContext is a fixture member, so the
    // context must be replaced before the allocator goes out of scope.
    reset();
}

TEST_F(ContextBindingTest, OptionalArgumentsAreAbsentForUndefinedAndNull)
{
    call(&memberS24, {object(&d_modelObject), text("n")});
    EXPECT_FALSE(g_seen.optionalTable.has_value());
    call(&memberS24, {object(&d_modelObject), text("n"), kemd::Datum::createNull()});
    EXPECT_FALSE(g_seen.optionalTable.has_value());
    call(&memberS24, {object(&d_modelObject), text("n"), object(&d_tableObject)});
    EXPECT_EQ(&d_table, g_seen.optionalTable.value_or(nullptr));
    // Optional covers only undefined and null. An integer is present but of the wrong type, so it
    // fails, and the count stays at the 3 earlier calls.
    call(&memberS24, {object(&d_modelObject), text("n"), kemd::Datum::createInteger(2)});
    EXPECT_EQ("-1 Type Error: expected 'class mejgc::Table *', but received 'integer' from "
              "arguments[2]",
              error());
    EXPECT_EQ(3, g_seen.calls);

    reset();
    call(&memberS19, {object(&d_modelObject), text("n")});
    // An OptionalValue takes a datum as it is, so the d_given flag, not the datum's type, tells
    // whether the argument was passed.
    EXPECT_FALSE(g_seen.value.d_given);
    call(&memberS19, {object(&d_modelObject), text("n"), kemd::Datum::createInteger(4)});
    EXPECT_TRUE(g_seen.value.d_given);
    EXPECT_EQ(4, g_seen.value.d_value.theInteger());
    EXPECT_EQ("none", error());
}

TEST_F(ContextBindingTest, OptionalTextsAndModelRecordsFollowTheAbsentRule)
{
    const struct {
        std::vector<kemd::Datum> tail;  // after the model and the name
        const char              *seen;
        const char              *error;
    } texts[] = {
        {{}, "<none>", "none"},
        {{kemd::Datum::createNull()}, "<none>", "none"},
        {{zukt::ScriptValue::undefined()}, "<none>", "none"},
        {{text("key")}, "key", "none"},
        {{kemd::Datum::createInteger(3)}, "",
         "-1 Type Error: expected 'string', but received 'integer' from arguments[2]"},
    };
    for (const auto &c : texts) {
        reset();
        std::vector<kemd::Datum> arguments = {object(&d_modelObject), text("n")};
        arguments.insert(arguments.end(), c.tail.begin(), c.tail.end());
        g_seen.name.clear();
        call(&memberS16, arguments);
        EXPECT_EQ(c.seen, g_seen.name) << c.seen;
        EXPECT_EQ(c.error, error()) << c.seen;
    }

    // Four of the five rows above reached their member, so this is 4. The two successful calls
    // below bring it to 6, and the third must leave it there.
    const int before = g_seen.calls;
    FakeNode<FakeEnvironmentFactoryProtocol> factory;
    zukp::TestScriptObject factoryObject, options(zukp::ScriptObject::e_OBJECT);
    factoryObject.setHostedObject(&factory);
    options.putField("immediateCompute", kemd::Datum::createBoolean(true));
    reset();
    // Identity is arguments[2] and options is arguments[3], so null has to fill the identity's
    // place to reach the options.
    call(&memberS17, {text("m"), object(&factoryObject), kemd::Datum::createNull(),
                      object(&options)});
    EXPECT_EQ("-1 1", g_seen.name) << "null identity absent, options read";
    call(&memberS17, {text("m"), object(&factoryObject)});
    EXPECT_EQ("-1 -1", g_seen.name);
    call(&memberS17, {text("m"), object(&factoryObject), kemd::Datum::createInteger(1)});
    EXPECT_NE("none", error()) << "a present identity is read, not copied";
    EXPECT_EQ(before + 2, g_seen.calls) << "not called after a failed conversion";
}

TEST_F(ContextBindingTest, BrokerOptionsComeFromAStringOrAnObject)
{
    // A plain string is taken as the machine override and leaves the zone id empty. An object
    // instead supplies each option through a field of that name.
    call(&memberS11, {text("machine")});
    EXPECT_EQ("machine", g_seen.options.machineOverride());
    EXPECT_EQ("", g_seen.options.zoneId());

    zukp::TestScriptObject options(zukp::ScriptObject::e_OBJECT);
    options.putField("zoneId", text("a zone name longer than inline"));
    call(&memberS11, {object(&options)});
    EXPECT_EQ("", g_seen.options.machineOverride());
    EXPECT_EQ("a zone name longer than inline", g_seen.options.zoneId());
    EXPECT_EQ("none", error());
    EXPECT_EQ(2, g_seen.calls);

    // zoneId is still valid in the same object, so the failure comes from this field alone, and
    // the error path must name the field as well as the argument.
    options.putField("machineOverride", kemd::Datum::createInteger(3));
    call(&memberS11, {object(&options)});
    EXPECT_NE(std::string::npos, error().find("arguments[0].machineOverride")) << error();
    EXPECT_EQ(2, g_seen.calls);

    reset();
    call(&memberS11, {kemd::Datum::createInteger(3)});
    EXPECT_NE("none", error()) << "a number is neither a string nor an object";
    EXPECT_EQ(2, g_seen.calls);
}

TEST_F(ContextBindingTest, TheTestBrokerConverterNamesItsClass)
{
    const auto broker = [](DatamodelContext *, kemd::ManagedDatum *, T::TestBroker *b,
                           zukp::ScriptObject *) {
        ++g_seen.calls;
        return b ? madeObject() : Made();
    };
    // The lambda captures nothing and so converts to the signature type. Passed directly to
    // call(), it would make FUNCTION the closure's type instead.
    mejm::ContextSignature::S12 function = broker;
    zukp::TestScriptObject       options(zukp::ScriptObject::e_OBJECT);
    EXPECT_TRUE(zuku::DatumUtil::isScriptObject(
        call(function, {object(&d_brokerObject), object(&options)})));
    call(function, {object(&d_modelObject), object(&options)});
    EXPECT_EQ("-1 Type Error: expected 'class mejmoq::MoqTestBrokerAdapter *', but received "
              "'aggregate' from arguments[0]",
              error());
    EXPECT_EQ(1, g_seen.calls);
}

}  // close unnamed namespace
}  // namespace mejm_contextbinding_t
