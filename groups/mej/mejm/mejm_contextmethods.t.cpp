/*
 * Calls the members of `DatamodelContext` the way a script does: the fixture registers them in a
 * blueprint, and `call` looks one up by name, runs its bound function on a script object that
 * hosts the context, and keeps the error as text in `d_error`. Argument conversion and error
 * reporting are thus tested together with the members themselves. The fixture replaces
 * process-wide archive writers and makes a temporary directory for the recorder, and its
 * destructor undoes both. Tests that hand stack objects to the context have to mind that the
 * fixture outlives them.
 */
#include <mejm_contextmethods.h>

#include <mejm_contextbinding.h>
#include <mejm_datamodelcontext.h>
#include <mejt_modeloptions.h>

#include <mejarc_archivewriterutil.h>
#include <tuca_archiveencodings.h>
#include <tuca_testarchivewriter.h>

#include <ryhzee_evaluationmachine.h>
#include <ryhzx_runtime.h>

#include <zukp_garbagecollectable.h>
#include <zukp_testscriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_datumutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace mejm_contextmethods_t {
namespace {

using mejm::DatamodelContext;

// A node object that may be a model and may report statistics.
class FakeModel : public mejgc::Model, public mejp::StatisticsClient {
  public:
    // `statistics` below zero makes a model that reports nothing, and an empty `name` one that the
    // profile has to skip.
    FakeModel(std::string kind, std::string name, int statistics)
    : d_kind(std::move(kind))
    , d_name(std::move(name))
    , d_statistics(statistics)
    {}
    void              detach() override {}
    int               nodeId() const override { return 0; }
    std::string_view  kindName() const override { return d_kind; }
    std::string_view  name() const override { return d_name; }
    kyrma::Allocator *allocator() const override { return nullptr; }
    const mejt::ModelOptions &options() const override { return d_options; }
    std::shared_ptr<tuzz::LumoEnvironment> environment() const override { return nullptr; }
    void getStatistics(kemd::ManagedDatum *result) override
    {
        // With a negative value `result` is left as it came, which is how the profile meets a
        // model with null statistics.
        if (d_statistics >= 0) {
            result->adopt(kemd::Datum::createInteger(d_statistics));
        }
    }

    std::string        d_kind, d_name;
    int                d_statistics;  // negative: none
    mejt::ModelOptions d_options;
};

// Statistics without being a model.
class StatisticsOnly : public mejgc::Object, public mejp::StatisticsClient {
  public:
    void              detach() override {}
    int               nodeId() const override { return 0; }
    // The kind passes the test by name, so what keeps this object out of the profile is that it
    // does not derive from `mejgc::Model`.
    std::string_view  kindName() const override { return "Model"; }
    std::string_view  name() const override { return "pretender"; }
    kyrma::Allocator *allocator() const override { return nullptr; }
    void getStatistics(kemd::ManagedDatum *result) override
    {
        // A value no `FakeModel` here uses: if 99 turned up in a profile, it could only have come
        // from this class.
        result->adopt(kemd::Datum::createInteger(99));
    }
};

// Has the signature of a writer maker, so it can stand in for the system's writers in
// `setWriterMaker`.
kyrma::ManagedPtr<tucp::ArchiveWriter>
lineWriter(tucp::ArchiveFactory::StreamBufPtr buffer, kyrma::Allocator *a)
{
    return kyrma::ManagedPtrUtil::make<tuca::TestArchiveWriter>(a, std::move(buffer));
}

class ContextMethodsTest : public ::testing::Test {
  protected:
    ContextMethodsTest()
    {
        // `mkdtemp` overwrites the X characters in place, which is why this is a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/mejm_cm.XXXXXX";
        EXPECT_NE(nullptr, ::mkdtemp(pattern));
        d_dir = pattern;
        // The writer makers belong to the process, not to the context, so the destructor has to
        // put them back for the tests that follow.
        for (int e : {tucp::ArchivePrefix::e_TLA, tucp::ArchivePrefix::e_KONX}) {
            mejarc::ArchiveWriterUtil::setWriterMaker(e, &lineWriter);
        }
        d_context = std::make_unique<DatamodelContext>(
            nullptr, DatamodelContext::SubscriptionManagerFunction(),
            [](std::string *zone) { *zone = "UTC"; }, [] { return std::int64_t(0); },
            [] { return kemt::Datetime(2024, 1, 2, 3, 4, 5); }, std::nullopt, nullptr,
            nullptr, nullptr, std::optional<std::string>(d_dir));
        // A plain pointer: `d_context` stays the owner, and `d_this` is of use only while the
        // context lives.
        d_this.setHostedObject(d_context.get());
        DatamodelContext::registerScriptMethods(&d_blueprint);
    }
    ~ContextMethodsTest() override
    {
        d_context->dispose();
        d_context.reset();
        const tucp::ArchiveFactory::Encodings system = tuca::ArchiveEncodings::all();
        // Restores every encoding from the system's table, a superset of the two the constructor
        // replaced.
        for (int e = 0; e < tucp::ArchivePrefix::k_NUM_ENCODINGS; ++e) {
            mejarc::ArchiveWriterUtil::setWriterMaker(e, system.writers[e]);
        }
        std::system(("rm -rf '" + d_dir + "'").c_str());
    }

    // The script call of the member `name`; its error in `d_error`.
    kemd::Datum call(const char *name, const std::vector<kemd::Datum> &arguments = {})
    {
        const zukt::Blueprint::Entry *entry = d_blueprint.find(name);
        EXPECT_NE(nullptr, entry) << name;
        // Each call gets a context of its own, so no error carries over from the call before. It
        // is kept until the fixture goes, since a test reads the returned datum after `call` has
        // ended and the datum may point into it.
        d_callContexts.push_back(std::make_unique<zukt::CallContext>(&d_arena));
        zukt::CallContext *context = d_callContexts.back().get();
        const kemd::Datum  result  = entry->method()(
            &d_this, context, zukt::CallArgs(arguments.data(), int(arguments.size())));
        // Code and message in one string, for example "1 serialization is already enabled!", so
        // one comparison checks both.
        d_error = context->hasError()
                      ? std::to_string(context->pendingError().code()) + " "
                            + std::string(context->pendingError().message())
                      : "none";
        return result;
    }

    kemd::Datum text(const char *t) { return kemd::Datum::copyString(t, &d_arena); }

    std::string                                     d_dir;
    std::unique_ptr<DatamodelContext>               d_context;
    zukp::TestScriptObject                          d_this;
    zukt::Blueprint                                 d_blueprint;
    // Declared before `d_callContexts`, which use it: members are destroyed in reverse order, so
    // the arena goes after them.
    kemma::LocalSequentialAllocator<16384>          d_arena;
    std::vector<std::unique_ptr<zukt::CallContext>> d_callContexts;
    std::string                                     d_error;
};

TEST_F(ContextMethodsTest, ServiceIdsAndTheVersion)
{
    struct Case {
        const char *name;
        int         id;  // 0: refused
    };
    // Lower case, a trailing blank and the empty string show that names are compared exactly, with
    // no trimming and no folding of case.
    const Case cases[] = {{"DataLayer", 1}, {"TokenProvider", 3}, {"datalayer", 0},
                          {"DataLayer ", 0}, {"", 0}, {"TimerService", 0}};
    for (const Case &c : cases) {
        const kemd::Datum id = call("getServiceId", {text(c.name)});
        if (c.id) {
            EXPECT_EQ("none", d_error) << c.name;
            ASSERT_EQ(kemd::Datum::e_INTEGER, id.type()) << c.name;
            EXPECT_EQ(c.id, id.theInteger());
        }
        else {
            EXPECT_EQ("1 serviceName argument is not recognized", d_error) << c.name;
            EXPECT_EQ(kemd::Datum::e_NIL, id.type());
        }
    }
    // The member takes no script argument; the extra integer shows that a surplus one is not an
    // error.
    const kemd::Datum version = call("getVersion", {kemd::Datum::createInteger(1)});
    ASSERT_EQ(kemd::Datum::e_STRING, version.type());
    EXPECT_EQ("1.0.0", version.theString());
}

TEST_F(ContextMethodsTest, MemoryProfileHasOneEntryPerNamedModelWithStatistics)
{
    // Without nodes the result is a map of size 0, not nil.
    const kemd::Datum empty = call("memoryProfile");
    ASSERT_EQ(kemd::Datum::e_MAP, empty.type());
    EXPECT_EQ(0, empty.theMap().size());

    // `b`, `c` and `d` each miss one condition: no statistics, no name, wrong kind. `a` and `e`
    // meet them all and share a name, so two entries are expected, with values 1 and 4.
    FakeModel      a("Model", "prices", 1), b("Model", "quotes", -1), c("Model", "", 2),
                   d("Table", "table", 3), e("Model", "prices", 4);
    StatisticsOnly pretender;
    for (mejgc::Object *object : std::vector<mejgc::Object *>{&a, &b, &c, &d, &pretender, &e}) {
        d_context->setNodeObject(d_context->createNode(), object);
    }
    const kemd::Datum profile = call("memoryProfile");
    EXPECT_EQ("none", d_error);
    ASSERT_EQ(kemd::Datum::e_MAP, profile.type());
    ASSERT_EQ(2, profile.theMap().size()) << "models of one name one entry each";
    std::vector<std::string> keys;
    std::vector<int>         values;
    // Goes through the entries by index, because a lookup by key could not tell the two "prices"
    // entries apart.
    for (int i = 0; i < profile.theMap().size(); ++i) {
        keys.emplace_back(profile.theMap()[i].key());
        values.push_back(profile.theMap()[i].value().theInteger());
    }
    // Sorted so that the check does not rest on the order in which the registry gives its nodes.
    std::sort(values.begin(), values.end());
    EXPECT_EQ((std::vector<std::string>{"prices", "prices"}), keys);
    EXPECT_EQ((std::vector<int>{1, 4}), values);
    // The destructor of the fixture disposes again, but by then these locals are gone while the
    // nodes would still refer to them.
    d_context->dispose();  // before the objects go
}

TEST_F(ContextMethodsTest, TheRecorderMembers)
{
    // The part before the colon selects the encoding and the rest names the file: "tla:first"
    // becomes "first" in the "Timeline" directory under `d_dir`.
    const kemd::Datum path = call("launchRecorder", {text("tla:first"), text("debug")});
    EXPECT_EQ("none", d_error);
    ASSERT_EQ(kemd::Datum::e_STRING, path.type());
    EXPECT_EQ(d_dir + "/Timeline/first", path.theString());

    d_context->createNode();  // the session starts
    call("launchRecorder", {text("tla:second"), text("debug")});
    EXPECT_EQ("1 serialization is already enabled!", d_error);

    EXPECT_EQ(kemd::Datum::e_NIL, call("recordMarker", {text("mark")}).type());
    EXPECT_EQ(kemd::Datum::e_NIL, call("stopRecorder").type());
    EXPECT_EQ("none", d_error);
    // The failed conversion is reported with code 5 here, whereas the boolean one in the next test
    // has code -1; the index in the text counts the script arguments from 0.
    EXPECT_EQ(kemd::Datum::e_NIL,
              call("configureApplication", {text("App"), kemd::Datum::createInteger(1)}).type());
    EXPECT_EQ("5 Type Error: expected 'string', but received 'integer' from arguments[1]",
              d_error)
        << "the second string is converted though not used";
    call("configureApplication", {text("App"), text("unused")});
    EXPECT_EQ("none", d_error) << "no control file: nothing";
}

TEST_F(ContextMethodsTest, SwitchesAndTheEmptyMembers)
{
    EXPECT_FALSE(d_context->isTlaSerialization());
    call("enableTlaSerialization");
    EXPECT_TRUE(d_context->isTlaSerialization());

    EXPECT_TRUE(d_context->isTerminalDataSourceTime());
    call("enableTerminalDataSourceTime", {kemd::Datum::createBoolean(false)});
    EXPECT_FALSE(d_context->isTerminalDataSourceTime());
    call("enableTerminalDataSourceTime", {kemd::Datum::createInteger(1)});
    EXPECT_EQ("-1 Type Error: expected 'bool', but received 'integer' from arguments[0]",
              d_error);
    // A failed conversion means the member is not run, so the switch keeps the false of the call
    // before.
    EXPECT_FALSE(d_context->isTerminalDataSourceTime());

    zukp::TestScriptObject function(zukp::ScriptObject::e_FUNCTION);
    call("setTransactionUBFunction", {zuku::DatumUtil::createScriptObject(&function)});
    std::pmr::vector<zukp::ScriptObject *> kept;
    // `getReferences` lists the script objects the context holds on to; exactly the one function
    // is expected.
    d_context->getReferences(&kept);
    EXPECT_EQ((std::pmr::vector<zukp::ScriptObject *>{&function}), kept);

    for (const char *name : {"enableJatDateFunctions", "enableDispose",
                             "enableSwitchCaseFunctions", "enableCountdownVariable",
                             "enableDecimalRounding", "enableOldTimeValueFunction"}) {
        EXPECT_EQ(kemd::Datum::e_NIL, call(name, {text("ignored")}).type()) << name;
        EXPECT_EQ("none", d_error) << name;
    }
    // The members without effect have left the two switches as they were set above.
    EXPECT_TRUE(d_context->isTlaSerialization());
    EXPECT_FALSE(d_context->isTerminalDataSourceTime());
}

TEST_F(ContextMethodsTest, JatCompatibilitySwitchesTheProcessDefaultOnForGood)
{
    // No other test of this program calls it: the process default is off.
    ryhzx::Runtime unset, off;
    off.setNumericConditions(false);
    EXPECT_FALSE(ryhzee::EvaluationMachine::numericConditions(unset));
    call("makeIfJatCompatible");
    EXPECT_EQ("none", d_error);
    EXPECT_TRUE(ryhzee::EvaluationMachine::numericConditionsDefault());
    EXPECT_TRUE(ryhzee::EvaluationMachine::numericConditions(unset))
        << "every runtime without its own setting, whichever context it serves";
    EXPECT_FALSE(ryhzee::EvaluationMachine::numericConditions(off)) << "its own setting stands";
    // A second call leaves the default on; it is no toggle.
    call("makeIfJatCompatible");
    EXPECT_TRUE(ryhzee::EvaluationMachine::numericConditionsDefault());
}

}  // close unnamed namespace
}  // namespace mejm_contextmethods_t
