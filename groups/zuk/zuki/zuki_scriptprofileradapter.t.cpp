/*
 * Drives the adapter through real scripts: `make` wraps one in a script object published as a
 * global, `run` evaluates source and gives the result, or "threw ...", as text, and the tests
 * compare that text and the files written under a temporary directory. The adapters of a test
 * share one profiler, registry and engine from the fixture. Some cases call the native class
 * directly, or stop a profile through `ProfileUtil` without telling the adapter, to reach errors
 * that scripts alone would not provoke.
 */
#include <zuki_scriptprofileradapter.h>

#include <zuki_factoryutil.h>
#include <zuki_simpledisposablesregistry.h>

#include <zu3a_scriptprofiler.h>
#include <zu3i_engine.h>
#include <zu3u_profileutil.h>
#include <zu3u_v8testenvironment.h>
#include <zu3u_v8testutil.h>

#include <zukt_callcontext.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using zu3u::V8TestUtil;
using zuki::ScriptProfilerAdapter;

// Binary mode keeps the CR LF pairs as they are on disk. A file that cannot be opened gives "",
// the same as an empty one.
std::string readFile(const std::string &path)
{
    std::ifstream      in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of `text`, each of which must end in CR LF.
std::vector<std::string> crlfLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t              start = 0;
    while (start < text.size()) {
        // For "a\r\nb\r\n" (6 characters) the ends are found at 1 and 4, `start` goes 0, 3, 6 and
        // the loop stops with two lines. Empty text gives no lines.
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            // Marks the test failed but goes on; the unterminated tail is left out of the result.
            ADD_FAILURE() << "a line without CR LF: " << text.substr(start);
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

class ScriptProfilerAdapterTest : public ::testing::Test {
  protected:
    ScriptProfilerAdapterTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_profiler(&d_allocator)
    {
        // `mkdtemp` writes the chosen name over the X's, so the pattern must be a writable array
        // that ends in six of them; each test gets a directory of its own.
        char pattern[] = "/tmp/zuki_spa_XXXXXX";
        d_directory    = mkdtemp(pattern);
    }

    ~ScriptProfilerAdapterTest() override
    {
        // Runs before the members are destroyed, so an adapter may still have a file open here;
        // POSIX lets an open file be unlinked.
        std::string command = "rm -rf " + d_directory;
        EXPECT_EQ(0, std::system(command.c_str()));
    }

    // A new adapter published as the global `name`.
    ScriptProfilerAdapter *make(const char *name)
    {
        kyrma::ManagedPtr<zuki::ScriptProfilerAdapter> adapter =
            kyrma::ManagedPtrUtil::make<zuki::ScriptProfilerAdapter>(
                &d_allocator, &d_engine, &d_registry, &d_profiler,
                &d_allocator);
        // Taken before the move, which leaves `adapter` empty. The script object owns the adapter
        // from then on, so the pointer is good as long as the entry in `d_objects` is.
        zuki::ScriptProfilerAdapter *native = adapter.get();
        d_objects.push_back(
            zuki::FactoryUtil::create(&d_engine, std::move(adapter)));
        // The source "0" does nothing; the call is made for its side effect of publishing the
        // object under `name`.
        run(name, d_objects.back().get(), "0");
        return native;
    }

    std::string run(const char *name, zukp::ScriptObject *object,
                    const std::string &source)
    {
        // Local handles made by the script go when this scope closes. In `d_scope`, which lasts
        // the whole test, they would keep script objects alive through a collection.
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), name, object,
                                     source);
    }

    std::string run(const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), source);
    }

    std::string path(const char *leaf) const
    {
        return d_directory + "/" + leaf;
    }

    // Members are destroyed in reverse order: the script objects first, then the engine, the
    // registry and the profiler that the adapters point to. The allocator must come before all
    // that draws on it, so that it goes after them.
    v8::Isolate                                       *d_isolate;
    v8::HandleScope                                    d_scope;
    kyrma::TestAllocator                               d_allocator;
    zu3a::ScriptProfiler                               d_profiler;
    zuki::SimpleDisposablesRegistry                    d_registry;
    zu3i::Engine                                       d_engine;
    std::vector<kyrma::ManagedPtr<zukp::ScriptObject>> d_objects;
    std::string                                        d_directory;
};

TEST_F(ScriptProfilerAdapterTest, StopsAppendProfilesAsJsonLines)
{
    make("p");
    // Each test has a new profiler, whose keys count up from 0; the next two starts below get 1
    // and 2.
    EXPECT_EQ("0", run("var k0 = p.start({who: 'first', n: [1, 2]}); k0"));
    EXPECT_EQ("null", run("p.stop(k0)")) << "no file: the profile is lost";

    std::string file = path("profiles.json");
    {
        // Written before the adapter opens the file, so a truncating open would lose this line.
        std::ofstream existing(file);
        existing << "earlier\r\n";
    }
    run("p.setFilepath('" + file + "'); 0");
    EXPECT_EQ("1", run("var k1 = p.start({who: 'second'}); k1"));
    EXPECT_EQ("2", run("var k2 = p.start(); k2"));
    run("p.stop(k2); p.stop(k1); 0");

    std::vector<std::string> lines = crlfLines(readFile(file));
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("earlier", lines[0]) << "appended, not replaced";
    // A find result of 0 means the line begins with this text; the rest of the profile varies from
    // run to run.
    EXPECT_EQ(0u, lines[1].find("{\"majorVersion\":3,\"minorVersion\":16,"
                                "\"rootType\":\"topDown\",\"userData\":null,"
                                "\"title\":\"zu3a::ScriptProfiler:"))
        << lines[1];
    EXPECT_EQ(0u, lines[2].find("{\"majorVersion\":3,\"minorVersion\":16,"
                                "\"rootType\":\"topDown\",\"userData\":"
                                "{\"who\":\"second\"},\"title\":"))
        << lines[2];

    // Another file: the first is closed, the second takes the lines.
    std::string other = path("other.json");
    run("p.setFilepath('" + other + "'); p.stop(p.start(7)); 0");
    EXPECT_EQ(3u, crlfLines(readFile(file)).size());
    ASSERT_EQ(1u, crlfLines(readFile(other)).size());
    // The second `closeFile` has nothing to close and must not throw. The profile of 8 is then
    // stopped with no file, so `other` keeps its one line.
    run("p.closeFile(); p.closeFile(); p.stop(p.start(8)); 0");
    EXPECT_EQ(1u, crlfLines(readFile(other)).size());
}

TEST_F(ScriptProfilerAdapterTest, Errors)
{
    // `p` and `q` are separate adapters over the same profiler, which is what makes a key of one
    // foreign to the other.
    ScriptProfilerAdapter *first = make("p");
    make("q");
    EXPECT_EQ("threw Error: Profile key 5 is not valid", run("p.stop(5)"));
    run("var k = q.start(1); 0");
    EXPECT_EQ("threw Error: Profile key 0 is not valid", run("p.stop(k)"))
        << "the profiler knows the key, this adapter does not";
    // The refused `p.stop(k)` left the profile running; its own adapter can still stop it.
    run("q.stop(k); 0");

    std::string file = path("a.json");
    run("p.setFilepath('" + file + "'); 0");
    ASSERT_TRUE(first->isFileOpen());
    // A directory cannot be opened for writing. The file opened just before is closed even though
    // the new open fails.
    EXPECT_EQ("threw Error: Failed to open file with path " + d_directory,
              run("p.setFilepath('" + d_directory + "')"));
    EXPECT_FALSE(first->isFileOpen()) << "no file open after a failure";
    EXPECT_EQ("threw Error: Failed to open file with path " + path("no/such"),
              run("p.setFilepath('" + path("no/such") + "')"));
    {
        // Called natively because a script string turned into UTF-8 never contains the byte 0xff,
        // so no script could pass this path.
        kemma::LocalSequentialAllocator<256> arena;
        zukt::CallContext                    context(&arena);
        first->setFilepath(&context, path("bad\xff"));
        ASSERT_TRUE(context.hasError()) << "a path that is not UTF-8";
        EXPECT_EQ("Failed to open file with path " + path("bad\xff"),
                  context.pendingError().message());
    }

    // Data the JSON writer refuses: an error with a file, none without.
    run("p.setFilepath('" + file + "'); 0");
    // `d` is assigned before `stop` throws, so the next script can still read the key.
    EXPECT_EQ("threw Error: Failed to serialize JSON results, err = -1",
              run("var d = p.start(new Date(0)); p.stop(d)"));
    // `run("d")` puts the actual key into the expected text, so the check does not depend on how
    // many profiles were started before.
    EXPECT_EQ("threw Error: Profile key " + run("d") + " is not valid",
              run("p.stop(d)"))
        << "stopped and gone all the same";
    EXPECT_EQ("", readFile(file)) << "nothing was written";
    run("p.closeFile(); 0");
    // Without a file nothing is serialized, so the same date raises no error.
    EXPECT_EQ("null", run("p.stop(p.start(new Date(0)))"));

    // The profiler's own errors pass through.
    run("var s = p.start(0); 0");
    // Ends the profile under its title without the adapter or the profiler knowing. The adapter
    // still holds the key, so `p.stop(s)` gets past the key check and fails further down.
    kemd::ManagedDatum stolen(&d_allocator);
    zu3u::ProfileUtil::stopProfiling(&stolen,
                                     d_profiler.profileTitle(
                                         std::stoi(run("s"))),
                                     kemd::Datum::createNull(), false);
    EXPECT_EQ("threw Error: JavaScript CPU profiler not running",
              run("p.stop(s)"));
    // The entry is dropped even when the profiler's stop fails; otherwise the dead key would stay
    // in the map with its data.
    EXPECT_EQ(0, first->numRunning());
}

TEST_F(ScriptProfilerAdapterTest, DisposeWritesWhatRunsInKeyOrder)
{
    // The count belongs to the process, not to this profiler, so the test compares differences:
    // `before` + 4 while running, `before` again after disposal.
    int                    before = zu3u::ProfileUtil::numRunningProfiles();
    ScriptProfilerAdapter *adapter = make("p");
    std::string            file    = path("d.json");
    // The date cannot be written as JSON; placed third, it shows that a failure in the middle does
    // not keep 'd' from being stopped and written.
    run("p.setFilepath('" + file + "');"
        "p.start('a'); p.start('b'); p.start(new Date(0)); p.start('d'); 0");
    EXPECT_EQ(before + 4, zu3u::ProfileUtil::numRunningProfiles());
    // Reaches the adapter through its registration. The native object itself lives on in
    // `d_objects`, so it can still be asked about its state below.
    d_registry.dispose();
    EXPECT_EQ(before, zu3u::ProfileUtil::numRunningProfiles());
    EXPECT_EQ(nullptr, adapter->profiler());
    EXPECT_FALSE(adapter->isFileOpen());
    std::vector<std::string> lines = crlfLines(readFile(file));
    ASSERT_EQ(3u, lines.size()) << "the date's profile could not be written";
    // Start order is key order, so the lines must be those of a, b and d, with the date's missing
    // between the last two.
    const char *expected[] = {"\"a\"", "\"b\"", "\"d\""};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(std::string::npos,
                  lines[i].find(std::string("\"userData\":") + expected[i]))
            << lines[i];
    }
    // Key 0 was valid before the disposal; the expected text shows that the disposed check comes
    // before the key check. Likewise 'x' is never opened.
    const char *calls[] = {"p.start(1)", "p.stop(0)", "p.setFilepath('x')",
                           "p.closeFile()"};
    for (const char *call : calls) {
        EXPECT_EQ("threw Error: The object has already been garbage "
                  "collected.",
                  run(call))
            << call;
    }
}

TEST_F(ScriptProfilerAdapterTest, UserDataOfRunningProfilesStaysAlive)
{
    make("p");
    std::string file = path("alive.json");
    // The data is made inside a function that returns just the key, so no script variable refers
    // to it and a collection is free to take whatever the adapter does not hold.
    run("p.setFilepath('" + file + "');"
        "var key = (function () { return p.start({inner: {deep: [42]}}); })();"
        "0");
    V8TestUtil::collectGarbage();
    EXPECT_EQ("null", run("p.stop(key)"));
    std::vector<std::string> lines = crlfLines(readFile(file));
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos,
              lines[0].find("\"userData\":{\"inner\":{\"deep\":[42]}}"))
        << lines[0].substr(0, 200);
}

TEST_F(ScriptProfilerAdapterTest, DisposeDropsItsErrorsWithoutLeaking)
{
    // A separate allocator for this adapter, so that the block counts below are not mixed with
    // those of the fixture's objects.
    kyrma::TestAllocator ta;
    {
        // Built without a registry and without a script object: the test calls `dispose` itself
        // and the adapter lives on the stack.
        ScriptProfilerAdapter adapter(&d_engine, nullptr, &d_profiler, &ta);
        kemma::LocalSequentialAllocator<1024> arena;
        zukt::CallContext                     context(&arena);
        std::vector<int>                      keys;
        for (int i = 0; i < 3; ++i) {
            keys.push_back(
                adapter.start(&context, kemd::Datum::createInteger(i))
                    .theInteger());
        }
        // Stopped behind the adapter's back: each stop in dispose fails.
        for (int key : keys) {
            kemd::ManagedDatum stolen(&ta);
            zu3u::ProfileUtil::stopProfiling(&stolen,
                                             d_profiler.profileTitle(key),
                                             kemd::Datum::createNull(), false);
        }
        adapter.dispose();
        EXPECT_EQ(0, adapter.numRunning());
        EXPECT_TRUE(adapter.isDisposed());
        // Checked while the adapter still exists, so the user data and the error texts must have
        // been released by `dispose` itself and not by the destructor.
        EXPECT_EQ(0, ta.numBlocksInUse()) << "no error left behind";
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // close unnamed namespace
