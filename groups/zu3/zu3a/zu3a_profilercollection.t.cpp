/*
 * Checks the profiler script objects end to end, by running script text against a real engine and
 * reading back the files it leaves. The fixture installs both objects under their script names,
 * and the tests compare the text of each script result, where an exception shows as "threw Error:
 * ...". Files are then split into CR LF lines and matched by prefix or by a fragment. Two tests
 * use the C++ class directly, to see its destructor and its allocators at work. Counts of running
 * profiles are compared with a count taken at the start of the test.
 */
#include <zu3a_profilercollection.h>

#include <zu3a_profiler.h>

#include <zu3i_engine.h>
#include <zu3u_profileutil.h>
#include <zu3u_v8testenvironment.h>
#include <zu3u_v8testutil.h>

#include <mefma_taggedallocatorutil.h>
#include <mefp_countingtaggedallocatorstore.h>

#include <kemma_countingallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zu3u::ProfileUtil;
using zu3u::V8TestUtil;

// Binary mode keeps the CR bytes that crlfLines looks for. An empty file and one that cannot be
// opened both give an empty string.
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
        // For "ab\r\n{}\r\n" the ends are found at 2 and 6, and the starts move from 0 to 4 to 8,
        // the size, which ends the loop with two lines. Empty text gives no lines.
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "a line without CR LF: " << text.substr(start, 80);
            // Without the break, npos + 2 would wrap round to 1 and the loop would go on from
            // there.
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Members are destroyed in reverse order: the profiler goes before the engine, and the engine
// before the allocator that was passed along with it. The handle scope is entered before the
// engine is made and left after it is gone.
class ProfilerCollectionTest : public ::testing::Test {
  protected:
    ProfilerCollectionTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array; the
        // returned name points into it and is copied into d_directory.
        char pattern[] = "/tmp/zu3a_pc_XXXXXX";
        d_directory    = mkdtemp(pattern);
        zukp::ScriptObject *constructor =
            zu3a::ProfilerCollection::constructor(&d_engine, &d_allocator);
        EXPECT_TRUE(constructor);
        // The source "0" does nothing by itself; the call is made to bind the object to its name,
        // which later scripts then use.
        run("ProfilerCollection", constructor, "0");
        d_profiler = zu3a::Profiler::createObject(&d_engine, &d_allocator);
        run("Profiler", d_profiler.get(), "0");
    }

    ~ProfilerCollectionTest() override
    {
        std::string command = "rm -rf " + d_directory;
        EXPECT_EQ(0, std::system(command.c_str()));
    }

    std::string run(const char *name, zukp::ScriptObject *object,
                    const std::string &source)
    {
        // The script's handles end with this scope. Left in d_scope they would live as long as the
        // test and keep objects from being collected.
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

    // "c.open('<name>', true, '<path of leaf>')".
    std::string open(const char *collection, const char *name,
                     const char *leaf) const
    {
        // Nothing is escaped, so the name and the path must hold no quotes or backslashes.
        return std::string(collection) + ".open('" + name + "', true, '" +
               path(leaf) + "')";
    }

    v8::Isolate                          *d_isolate;
    v8::HandleScope                       d_scope;
    kyrma::TestAllocator                  d_allocator;
    zu3i::Engine                          d_engine;
    kyrma::ManagedPtr<zukp::ScriptObject> d_profiler;
    std::string                           d_directory;
};

TEST_F(ProfilerCollectionTest, WritesOneLinePerProfileAndClosesWithBraces)
{
    EXPECT_EQ("null", run("var c = new ProfilerCollection();" +
                          open("c", "coll", "one.json")));
    EXPECT_EQ("0", run("var a = c.startProfiler('a'); a"));
    EXPECT_EQ("1", run("var b = c.startProfiler('b'); b"));
    // Stopping b before a shows that lines follow the order of stopping, not that of starting or
    // of the keys.
    EXPECT_EQ("null", run("c.stopProfiler(b, {n: 1})"));
    EXPECT_EQ("null", run("c.stopProfiler(a)"));
    EXPECT_EQ("null", run("c.close()"));

    std::vector<std::string> lines = crlfLines(readFile(path("one.json")));
    ASSERT_EQ(3u, lines.size());
    // Position 0 makes this a prefix test; whatever follows "uid" is left open.
    EXPECT_EQ(0u, lines[0].find("{\"majorVersion\":3,\"minorVersion\":16,"
                                "\"rootType\":\"topDown\",\"userData\":"
                                "{\"n\":1},\"title\":\"coll:b\",\"uid\":"))
        << lines[0].substr(0, 200);
    EXPECT_EQ(0u, lines[1].find("{\"majorVersion\":3,\"minorVersion\":16,"
                                "\"rootType\":\"topDown\",\"title\":"
                                "\"coll:a\",\"uid\":"))
        << "undefined user data is left out: " << lines[1].substr(0, 200);
    EXPECT_EQ("{}", lines[2]);

    // Keys keep counting across close and open; the "{}" only on close.
    EXPECT_EQ("2", run(open("c", "again", "two.json") +
                       "; c.startProfiler('a')"));
    EXPECT_EQ("null", run("c.close()"));
    // The profile started under key 2 was still running at close and leaves no line.
    EXPECT_EQ(std::vector<std::string>({"{}"}),
              crlfLines(readFile(path("two.json"))))
        << "close discards what runs";
}

TEST_F(ProfilerCollectionTest, FailuresAndTheirTexts)
{
    run("var c = new ProfilerCollection(); 0");
    // The open test comes before the key lookup, so stopProfiler(0) reports a closed collection
    // rather than an unknown key.
    struct {
        const char *call;
        const char *result;
    } notOpen[] = {
        {"c.close()", "threw Error: ProfilerCollection not open"},
        {"c.startProfiler('x')", "threw Error: ProfilerCollection not open"},
        {"c.stopProfiler(0)", "threw Error: ProfilerCollection not open"},
    };
    for (const auto &test : notOpen) {
        EXPECT_EQ(test.result, run(test.call)) << test.call;
    }

    {
        // The block closes the stream at once, leaving an empty file behind.
        std::ofstream existing(path("exists.json"));
    }
    EXPECT_EQ("threw Error: File already exists at path",
              run(open("c", "n", "exists.json")))
        << "even an empty file";
    EXPECT_EQ("threw Error: File already exists at path",
              run("c.open('n', true, '" + d_directory + "')"))
        << "or a directory";
    // Nothing exists at this path, so the existence test passes and the creation itself fails, for
    // want of the parent directory.
    EXPECT_EQ("threw Error: Failed to create file",
              run(open("c", "late", "missing/dir.json")));
    EXPECT_EQ(0u, run("c.open('n', 1, 'x')").find("threw Error: Type Error: "
                                                   "expected 'bool'"))
        << "the flag must be a boolean";

    // Succeeds because the refused calls above left the collection closed.
    EXPECT_EQ("null", run(open("c", "n", "f.json")));
    EXPECT_EQ("threw Error: ProfilerCollection already open",
              run(open("c", "m", "g.json")));
    EXPECT_EQ("0", run("c.startProfiler('p')"));
    EXPECT_EQ("threw Error: ProfilerCollection has already started a "
              "profiler  with the specified name",
              run("c.startProfiler('p')"));
    // The key is 1, since the refused second 'p' used none.
    EXPECT_EQ("1", run("c.startProfiler('P')")) << "names match byte for byte";
    EXPECT_EQ("threw Error: Profiler key not found", run("c.stopProfiler(5)"));
    run("c.stopProfiler(0); 0");
    EXPECT_EQ("2", run("c.startProfiler('p')")) << "the name is free again";
    // Key 0 stays retired although 'p' is running again, now under key 2.
    EXPECT_EQ("threw Error: Profiler key not found", run("c.stopProfiler(0)"));
    run("c.close(); 0");
}

TEST_F(ProfilerCollectionTest, AFailedRecordLeavesNothingInTheFile)
{
    run("var c = new ProfilerCollection();" + open("c", "n", "f.json") +
        "; 0");
    // Large user data that fails at its end: a streaming writer would have
    // flushed part of it already.
    EXPECT_EQ("threw Error: Could not serialize json data: error = -1",
              run("var k = c.startProfiler('big');"
                  "c.stopProfiler(k, {text: 'x'.repeat(200000),"
                  "                   when: new Date(0)})"));
    EXPECT_EQ("threw Error: Profiler key not found", run("c.stopProfiler(k)"))
        << "the profiler is stopped and removed";
    // 'small' is written normally after the failure, so the file holds its line and "{}", two in
    // all, with no trace of 'big'.
    run("c.stopProfiler(c.startProfiler('small'), 'ok'); c.close(); 0");
    std::vector<std::string> lines = crlfLines(readFile(path("f.json")));
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(0u, lines[0].find("{\"majorVersion\":3")) << lines[0].substr(0, 80);
    EXPECT_NE(std::string::npos, lines[0].find("\"userData\":\"ok\""));
    EXPECT_EQ("{}", lines[1]);
}

TEST_F(ProfilerCollectionTest, TheProfilerSharesTitlesWithCollections)
{
    run("var c = new ProfilerCollection();" + open("c", "coll", "s.json") +
        "; var k = c.startProfiler('p'); 0");
    // Stops the collection's own profile from outside, using the full title of collection name,
    // colon and profiler name.
    EXPECT_EQ("coll:p topDown",
              run("var p = Profiler.stopCpuProfielr('coll:p');"
                  "p.title + ' ' + p.rootType"));
    // The collection still has the entry, but the profile has already ended. What the stop yields
    // cannot be written as JSON, so the script sees the serialization error.
    EXPECT_EQ("threw Error: Could not serialize json data: error = -1",
              run("c.stopProfiler(k)"));

    EXPECT_EQ("null", run("Profiler.startCpuProfiler('mine')"));
    EXPECT_EQ("mine null true",
              run("var q = Profiler.stopCpuProfielr('mine');"
                  "q.title + ' ' + q.userData + ' ' +"
                  "Array.isArray(q.head.children)"));
    // A title can be stopped once; the successful stop above ended 'mine'.
    EXPECT_EQ("threw Error: JavaScript CPU profiler not running",
              run("Profiler.stopCpuProfielr('mine')"));
    run("c.close(); 0");
}

TEST_F(ProfilerCollectionTest, ACollectedCollectionClosesWithoutBraces)
{
    int before = ProfileUtil::numRunningProfiles();
    // The variable is local to the function, so nothing in the script reaches the collection after
    // the call. 'y' is finished and written, while 'x' is left running.
    run("(function () { var c = new ProfilerCollection();" +
        open("c", "gone", "gc.json") +
        "; c.startProfiler('x'); c.stopProfiler(c.startProfiler('y'));"
        "})(); 0");
    // Only 'x' is still counted. It goes with the collection below, which shows that collecting
    // the wrapper discards it.
    EXPECT_EQ(before + 1, ProfileUtil::numRunningProfiles());
    V8TestUtil::collectGarbage();
    EXPECT_EQ(before, ProfileUtil::numRunningProfiles());
    std::vector<std::string> lines = crlfLines(readFile(path("gc.json")));
    ASSERT_EQ(1u, lines.size()) << "no \"{}\" line";
    EXPECT_NE(std::string::npos, lines[0].find("\"title\":\"gone:y\""));
}

TEST_F(ProfilerCollectionTest, DestructionDiscardsAndCloses)
{
    int before = ProfileUtil::numRunningProfiles();
    {
        // Made without a script wrapper, so the end of this block runs the destructor and no
        // garbage collection is involved.
        zu3a::ProfilerCollection collection(&d_engine, &d_allocator);
        kemd::ManagedDatum       result(&d_allocator);
        collection.open(&result, "d", true, path("d.json"));
        ASSERT_TRUE(collection.isOpen());
        EXPECT_EQ(0, collection.startProfiler(&result, "x").theInteger());
        // The key came back as the return value; `result` is written on failure only, so it is
        // still nil after two successful calls.
        EXPECT_EQ(kemd::Datum::e_NIL, result.datum().type());
        EXPECT_EQ(before + 1, ProfileUtil::numRunningProfiles());
    }
    EXPECT_EQ(before, ProfileUtil::numRunningProfiles());
    // The running profile gave no line, and the destructor writes no "{}".
    EXPECT_EQ("", readFile(path("d.json")));
}

TEST_F(ProfilerCollectionTest, MembersTakeTheirTaggedAllocators)
{
    // Tagging is switched on before the collection is made, because its constructor is where the
    // tagged allocators are requested.
    mefma::TaggedAllocatorUtil::enableTagging();
    mefp::CountingTaggedAllocatorStore store;
    {
        zu3a::ProfilerCollection collection(&d_engine, &store);
        kemd::ManagedDatum       result;
        collection.open(&result, "tagged", true, path("t.json"));
        // A name this long needs memory beyond the string object, and the map hands its own
        // allocator to the strings it holds, so this too counts under "d_profilers".
        collection.startProfiler(&result, "a profiler name too long to be "
                                          "kept inline");
        EXPECT_LT(0, store.countingAllocator("d_profilers")->numBytesInUse());
        // Key 0 belongs to the only profiler started on this new collection.
        collection.stopProfiler(&result, 0, kemd::Datum::createNull());
        collection.close(&result);
        // One check covers all four calls, as an error from an earlier one would still be held
        // here.
        EXPECT_EQ(kemd::Datum::e_NIL, result.datum().type());
    }
    // One request for each tag: opening the file and starting a profiler reuse the allocators
    // fetched by the constructor.
    EXPECT_EQ(1, store.numRequests("d_streamBuf"));
    EXPECT_EQ(1, store.numRequests("d_profilers"));
    EXPECT_EQ(0, store.countingAllocator("d_profilers")->numBytesInUse());
    EXPECT_EQ(0, store.countingAllocator("d_streamBuf")->numBytesInUse());

    kyrma::ManagedPtr<zukp::ScriptObject> profiler =
        zu3a::Profiler::createObject(&d_engine, &store);
    EXPECT_EQ(1, store.numRequests("zu3a::Profiler"));
    EXPECT_LT(0, store.countingAllocator("zu3a::Profiler")->numBytesInUse());
    // Gives up the test's hold on the object; its memory is expected back only after the
    // collection that follows.
    profiler.reset();
    V8TestUtil::collectGarbage();  // the engine deletes it: before the store
    EXPECT_EQ(0, store.countingAllocator("zu3a::Profiler")->numBytesInUse());
}

}  // close unnamed namespace
