#include <gawa_terminalenv.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <lazp_envinfo.h>
#include <lazt_version.h>

#include <zukp_scriptobject.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_testobserver.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Environment information as the host link's keeps it: the initial values
// before the host's first update, three observed names, ids shared by all
// names with the most recently freed one handed out first.
struct FakeEnvInfo : lazp::EnvInfo {
    // Holds the names passed to fails(), such as "channelName", not script property names.
    // Operations that don't go through fails(), hvaHost and the flags among them, can't be made to
    // fail here.
    std::set<std::string> failing;   // operations that report failure
    // Counts the operations that reached fails(), failed ones included, so a test can tell whether
    // a later source was read at all.
    int                   calls = 0;
    lazt::Version         local{1, 4, 1};
    lazt::Version         remote{0, 0, 0};
    lazt::Version         os{0, 0, 0};
    bool                  hva  = false;
    int                   lang_ = 0;

    // Guards the three members below. The plain values above are set by tests between calls and
    // aren't locked.
    std::mutex                                       mutex;
    // Keyed by id, so walking the map gives observers in ascending id order; the pair keeps the
    // name each was registered under.
    std::map<int, std::pair<std::string, Observer>>  observers;
    std::vector<int>                                 freed;
    int                                              nextId = 0;

    bool fails(const char *name)
    {
        ++calls;
        return failing.count(name) != 0;
    }
    // Refuses with -1 a name that isn't observed, before an id is used up. Otherwise ids come from
    // freed first: with 0, 1 and 2 given out and 0, then 2 removed, the next registrations get 2,
    // 0 and then 3.
    int addObserver(const std::string &key, const Observer &observer) override
    {
        if (key != "lang" && key != "terminalfirmid" && key != "tz") {
            return -1;
        }
        std::lock_guard<std::mutex> guard(mutex);
        int id = nextId;
        if (!freed.empty()) {
            id = freed.back();
            freed.pop_back();
        }
        else {
            ++nextId;
        }
        observers[id] = {key, observer};
        return id;
    }
    int removeObserver(const std::string &key, int id) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        const auto it = observers.find(id);
        // The name must match as well as the id: ids are shared by all names, so an id registered
        // for "lang" can't be removed through "tz".
        if (it == observers.end() || it->second.first != key) {
            return -1;
        }
        observers.erase(it);
        freed.push_back(id);
        return 0;
    }
    // The host reports a change of `key`: its observers, in id order, on
    // another thread and outside the lock.
    void notify(const std::string &key)
    {
        // Observers are copied under the lock and called without it. Were the lock held, an
        // observer that adds or removes one would wait for a mutex that this method keeps while it
        // joins the thread.
        std::vector<Observer> toCall;
        {
            std::lock_guard<std::mutex> guard(mutex);
            for (const auto &entry : observers) {
                if (entry.second.first == key) {
                    toCall.push_back(entry.second.second);
                }
            }
        }
        // Joining means every observer has returned before notify does, so whatever they queued is
        // there for the next pump and its count is predictable.
        std::thread([toCall] {
            for (const Observer &o : toCall) {
                o();
            }
        }).join();
    }
    int numObservers()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return int(observers.size());
    }

    // Common path of the integer getters: a failure returns -1 and leaves the output untouched, so
    // the caller has only the return code to go by.
    int intValue(const char *name, int *out, int value)
    {
        if (fails(name)) {
            return -1;
        }
        *out = value;
        return 0;
    }
    int textValue(const char *name, std::string *out, const std::string &value)
    {
        if (fails(name)) {
            return -1;
        }
        *out = value;
        return 0;
    }
    int versionString(std::string *) override { return 0; }
    int version(int *v) override { return intValue("version", v, -1); }
    int reservedQuery(int, void *) override { return -1; }
    int osVersion(lazt::Version *v) override
    {
        if (fails("osVersion")) {
            return -1;
        }
        *v = os;
        return 0;
    }
    int osVersionString(std::string *) override { return -1; }
    int keyboard(int *type, int *subtype, int *model) override
    {
        if (fails("keyboard")) {
            return -1;
        }
        *type = *subtype = *model = -1;
        return 0;
    }
    int logDirectory(std::string *p) override { return textValue("logDirectory", p, "/logs"); }
    int tempDirectory(std::string *p) override { return textValue("tempDirectory", p, ""); }
    int utf8TempDirectory(std::string *) override { return -1; }
    int reservedQuery2(int, void *) override { return -1; }
    int downloadDirectory(std::string *p) override { return textValue("downloadDirectory", p, ""); }
    int installDirectory(std::string *p) override { return textValue("installDirectory", p, ""); }
    int serialNumber(int *v) override { return intValue("serialNumber", v, 0); }
    int uuid(int *v) override { return intValue("uuid", v, 0); }
    int terminalFirm(int *v) override { return intValue("terminalFirm", v, 0); }
    int connectedMachine(int *v) override { return intValue("connectedMachine", v, -1); }
    int channelName(std::string *t) override { return textValue("channelName", t, "beta"); }
    int channelVersion(std::string *t) override { return textValue("channelVersion", t, "7.1"); }
    int lang(int *v) override { return intValue("lang", v, lang_); }
    bool isHva() override { return hva; }
    int hvaHost(std::string *t) override
    {
        // The host's name exists only while the hva flag is set; that is what makes env.qeltHost
        // throw at first and give text later.
        if (!hva) {
            return -1;
        }
        *t = "iPad";
        return 0;
    }
    // Gives out the address of a member, so a test that changes the field changes what the next
    // read returns.
    const lazt::Version *localLarVersion() override { return &local; }
    const lazt::Version *remoteLarVersion() override { return &remote; }
    void timeZone(std::string *) override {}
    int  hfnPort() override { return -1; }
    int  autoLogin() override { return 3; }
    int  secondaryLogin() override { return 0; }
    int  secondaryTerminal() override { return 0; }
    int  isPrimaryTerminal() override { return 1; }
    int  dualPc() override { return 0; }
    int  iPadFlag(int *) override { return -1; }
    bool isLimitedLogging() override { return false; }
    bool isFesk() override { return true; }
};

// Lets the adapter's error records through to the test observer; without them errorRecords() would
// have nothing to count.
kivl_LoggerManagerConfiguration passEverything()
{
    kivl_LoggerManagerConfiguration c;
    c.setDefaultThresholdLevels(0, 255, 0, 0);
    return c;
}

// Member order matters, since destruction runs backwards: the script object goes first, then the
// engine, then the fake it reads from, and the log manager before the observer it publishes to.
struct Fixture {
    kivl_TestObserver                     observer;
    kivl_LoggerManager                    manager{&observer, passEverything()};
    FakeEnvInfo                           info;   // outlives the engine, as the host's does
    gaxm::ScriptEnvironmentTestUtil       env;
    kyrma::ManagedPtr<zukp::ScriptObject> object;

    Fixture()
    {
        object = gawa::TerminalEnv::create(&env.engine(), env.allocator(), &info, &env.dispatcher(),
                                           nullptr);
        env.setGlobal("env", object.get());
    }
    // Reaches the C++ object behind the script object, so that a test can dispose it directly;
    // null if the hosted object is of another type.
    gawa::TerminalEnv *adapter() { return dynamic_cast<gawa::TerminalEnv *>(object->hostedObject()); }
    // Turns both outcomes into text: a value through String(), an exception as "threw " plus its
    // message. The source is pasted in as an argument of String(), so a comma expression needs its
    // own parentheses, or String() would convert only the first part.
    std::string message(const std::string &source)
    {
        return env.evaluate("try { String(" + source + ") } catch (e) { 'threw ' + e.message }");
    }
    int errorRecords(const std::string &text)
    {
        int n = 0;
        for (const auto &p : observer.publications()) {
            n += p.message == text && p.category == "GAWA.TERMINALENV";
        }
        return n;
    }
};

TEST(TerminalEnvTest, PropertiesBeforeTheFirstUpdate)
{
    Fixture f;
    struct Case {
        const char *expression;
        const char *expected;
    } cases[] = {
        {"env.version", "-1"},
        {"JSON.stringify(env.osVersion)", "{\"major\":0,\"minor\":0,\"platform\":0}"},
        {"JSON.stringify(env.keyboard)", "{\"type\":-1,\"subtype\":-1,\"model\":-1}"},
        {"env.logDirectory", "/logs"},
        {"env.downloadDirectory === ''", "true"},
        {"env.serialNumber", "0"},
        {"env.uuid", "0"},
        {"env.connectedMachine", "-1"},
        {"JSON.stringify(env.channel)", "{\"name\":\"beta\",\"version\":\"7.1\"}"},
        {"env.lang", "0"},
        {"JSON.stringify(env.localLarVersion)", "[1,4,1]"},
        {"JSON.stringify(env.remoteLarVersion)", "[0,0,0]"},
        {"env.isQelt", "false"},
        {"env.qeltHost", "threw not a qelt host"},
        {"env.autoLogin", "true"},   // any non-zero source value
        {"env.secondaryLogin", "false"},
        {"env.terminalFirm", "0"},
        {"env.isLimitedLogging", "false"},
        {"env.isFesk", "true"},
    };
    // JSON.stringify keeps the order in which keys were added, so the expected texts also pin the
    // key order of the maps.
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, f.message(c.expression)) << c.expression;
    }
    f.info.hva = true;
    EXPECT_EQ("iPad", f.message("env.qeltHost"));
    // The host's record holds (platform, major, minor).
    f.info.os = lazt::Version(2, 10, 19045);
    EXPECT_EQ("{\"major\":10,\"minor\":19045,\"platform\":2}",
              f.message("JSON.stringify(env.osVersion)"));
    // The assignment has to be ignored without throwing, and the second read must still give the
    // source's -1; an exception would show up as "threw ...".
    EXPECT_EQ("-1", f.message("(env.version = 5, env.version)")) << "read-only";
}

TEST(TerminalEnvTest, FailingSourcesThrowTheirTexts)
{
    struct Case {
        const char *operation;
        const char *expression;
        const char *text;
    } cases[] = {
        {"version", "env.version", "Failed to get version"},
        {"osVersion", "env.osVersion", "Failed to get OS vers"},
        {"keyboard", "env.keyboard", "Failed to get keyboard"},
        {"logDirectory", "env.logDirectory", "Failed to get directory"},
        {"installDirectory", "env.installDirectory", "Failed to get directory"},
        {"serialNumber", "env.serialNumber", "Failed to get serial"},
        {"uuid", "env.uuid", "Failed to get uuid"},
        {"connectedMachine", "env.connectedMachine", "Failed to get machine"},
        {"channelName", "env.channel", "Failed to get name"},
        {"channelVersion", "env.channel", "Failed to get version"},
        {"lang", "env.lang", "Failed to get language"},
        {"terminalFirm", "env.terminalFirm", "Failed to get terminal firm"},
    };
    // A new fixture for each row keeps a single operation failing. The operation is the label
    // because rows share texts: "Failed to get version" comes from both env.version and
    // env.channel.
    for (const Case &c : cases) {
        Fixture f;
        f.info.failing = {c.operation};
        EXPECT_EQ(std::string("threw ") + c.text, f.message(c.expression)) << c.operation;
    }
    // A failed name read leaves the version unread.
    Fixture f;
    f.info.failing = {"channelName"};
    f.info.calls   = 0;
    f.message("env.channel");
    // One call is the failed name read; reading the version as well would make it 2.
    EXPECT_EQ(1, f.info.calls);
}

TEST(TerminalEnvTest, ObserversRegisterReuseIdsAndRunOnTheScriptThread)
{
    Fixture f;
    f.env.evaluate("var seen = []; function a() { seen.push('a' + env.lang) }"
                   "function b() { throw new Error('b fails') } function c() { seen.push('c') }");
    // The first three go to "lang" as ids 0, 1 and 2, and "tz" continues with 3 because names
    // share the ids. The refused "colour" takes none, which leaves four observers.
    EXPECT_EQ("0", f.message("env.observeLang(a)"));
    EXPECT_EQ("1", f.message("env.addObserver('lang', b)"));
    EXPECT_EQ("2", f.message("env.observeLang(c)"));
    EXPECT_EQ("3", f.message("env.addObserver('tz', a)"));
    EXPECT_EQ("threw Bad Observer Id", f.message("env.addObserver('colour', a)"));
    EXPECT_EQ(1, f.errorRecords("addObserver failed"));
    EXPECT_EQ(4, f.info.numObservers());

    f.info.lang_ = 9;
    f.info.notify("lang");
    EXPECT_EQ("", f.message("seen.join()")) << "only on the script thread";
    // One queued call for each "lang" observer; the one for "tz" isn't told. The call to b counts
    // too, although it throws and leaves nothing in seen.
    EXPECT_EQ(3, f.env.pump());
    EXPECT_EQ("a9,c", f.message("seen.join()")) << "in id order; a throwing one stops nothing";

    EXPECT_EQ("0", f.message("env.stopObservingLang(2)"));
    EXPECT_EQ("2", f.message("env.observeLang(c)")) << "the freed id comes back first";
    EXPECT_EQ("threw Bad Observer Id", f.message("env.stopObservingLang(7)"));
    // Id 0 exists but belongs to "lang", so this is refused just like the unknown id 7; together
    // they make the two error records expected next.
    EXPECT_EQ("threw Bad Observer Id", f.message("env.removeObserver('tz', 0)"));
    EXPECT_EQ(2, f.errorRecords("removeObserver failed"));
    EXPECT_EQ("0", f.message("env.removeObserver('lang', 0)"));
    f.env.evaluate("seen = []");
    f.info.notify("lang");
    f.env.pump();
    // The remaining "lang" observers are b, which throws, and c under its reused id 2, so only c
    // is recorded.
    EXPECT_EQ("c", f.message("seen.join()")) << "a removed callback is not called";
    // Checks just the start of the text, leaving the wording of the argument error open.
    EXPECT_EQ(0u, f.message("env.observeLang(5)").find("threw ")) << "a callback must be an object";
}

TEST(TerminalEnvTest, DisposeRemovesObserversAndDropsQueuedCalls)
{
    Fixture f;
    f.env.evaluate("var calls = 0; function a() { ++calls }");
    f.message("env.observeLang(a)");
    f.message("env.addObserver('terminalfirmid', a)");
    f.info.notify("lang");   // queued, not yet run
    // The order is the point: the change was queued while the observer was still registered, so
    // removing observers alone wouldn't stop the call. The dispatcher must drop it too, and calls
    // stays 0 after the pump.
    f.adapter()->dispose();
    EXPECT_EQ(0, f.info.numObservers());
    f.env.pump();
    EXPECT_EQ("0", f.message("calls"));
    // The script still holds the object after dispose, so a property read has to end in an
    // exception rather than reach the environment information.
    EXPECT_EQ("threw The object has already been garbage collected.", f.message("env.lang"));
    f.adapter()->dispose();   // nothing more
}

TEST(TerminalEnvTest, DestructionWithoutDisposeGivesUpTheObservers)
{
    FakeEnvInfo                     info;
    gaxm::ScriptEnvironmentTestUtil env;
    {
        // Built on the stack, with no script object around it, so leaving the block runs the
        // destructor without dispose. The fake is declared outside the block and is still there to
        // be asked afterwards.
        gawa::TerminalEnv adapter(&env.engine(), &info, &env.dispatcher(), nullptr);
        kemd::ManagedDatum result;
        // A null callback will do, because nothing is notified in this test and so it is never
        // called.
        EXPECT_EQ(0, adapter.addObserver(&result, "lang", nullptr));
        EXPECT_EQ(1, info.numObservers());
    }
    EXPECT_EQ(0, info.numObservers());
}

}  // close unnamed namespace
