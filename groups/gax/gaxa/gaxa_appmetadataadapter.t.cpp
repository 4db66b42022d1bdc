#include <gaxa_appmetadataadapter.h>

#include <gaxi_appmetadatamanager.h>
#include <gaxm_scriptenvironmenttestutil.h>
#include <gaxt_appmetadata.h>

#include <zukp_scriptobject.h>

#include <kemd_datum.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace gaxa_appmetadataadapter_test {
namespace {

// The test environment with the adapter over `metadata` as the global
// "md", as a bootstrap context hands it to scripts.
struct Fixture {
    explicit Fixture(gaxt::AppMetadata *metadata)
    : d_object(gaxa::AppMetadataAdapter::create(&d_env.engine(), nullptr,
                                                metadata))
    {
        d_env.setGlobal("md", d_object.get());
    }

    gaxa::AppMetadataAdapter *adapter() const
    {
        return dynamic_cast<gaxa::AppMetadataAdapter *>(
                                                   d_object->hostedObject());
    }

    gaxm::ScriptEnvironmentTestUtil       d_env;
    kyrma::ManagedPtr<zukp::ScriptObject> d_object;
};

bool startsWith(const std::string &text, const std::string &start)
{
    return text.rfind(start, 0) == 0;
}

const char k_ERROR[] = "error 1: Uncaught Error: ";

TEST(AppMetadataAdapterTest, SetGetHas)
{
    gaxt::AppMetadata metadata;
    metadata.set("appBundleName", kemd::Datum::copyString("bundle", nullptr));
    Fixture           f(&metadata);
    struct Case {
        const char *d_source;
        std::string d_expected;
    } cases[] = {
        {"md.get('appBundleName')", "bundle"},
        {"md.has('appBundleName') + ',' + md.has('absent')", "true,false"},
        {"String(md.set('n', 42)); md.get('n')", "42"},
        {"md.set('s', 'text'); md.get('s')", "text"},
        {"md.set('b', false); md.get('b')", "false"},
        // Null is stored; undefined removes.
        {"md.set('z', null); [md.has('z'), md.get('z')].join('|')", "true|"},
        {"md.set('z', undefined); md.has('z')", "false"},
        // The cloning walk leaves undefined and function members out of
        // objects ({x: 1, f: function} comes back as {x: 1}); a function
        // standing alone becomes null.
        {"md.set('o', {x: 1, f: function () {}, u: undefined, n: null,"
         "             a: [1, 'two', [3]], m: {deep: true}});"
         "JSON.stringify(md.get('o'))",
         "{\"x\":1,\"n\":null,\"a\":[1,\"two\",[3]],\"m\":{\"deep\":true}}"},
        {"md.set('fn', function () {}); md.has('fn') && md.get('fn') === null",
         "true"},
        {"md.set('arr', [1, {y: 2}]); JSON.stringify(md.get('arr'))",
         "[1,{\"y\":2}]"},
        // Later changes of the script object do not reach the stored copy.
        {"var live = {v: 1}; md.set('live', live); live.v = 2; md.get('live').v",
         "1"},
        {"md.set('', 'empty key'); md.get('')", "empty key"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.d_expected, f.d_env.evaluate(c.d_source)) << c.d_source;
    }
    EXPECT_FALSE(metadata.has("z"));
    ASSERT_TRUE(metadata.has("o"));
    EXPECT_EQ(kemd::Datum::e_MAP, metadata.get("o").type());
}

TEST(AppMetadataAdapterTest, Errors)
{
    gaxt::AppMetadata metadata;
    Fixture           f(&metadata);
    const std::string longKey(600, 'k');
    struct Case {
        std::string d_source;
        std::string d_start;
    } cases[] = {
        {"md.get('absent')", std::string(k_ERROR) + "Key 'absent' not found\n"},
        {"md.set('x', undefined); md.get('x')",
         std::string(k_ERROR) + "Key 'x' not found\n"},
        // The message is built on a small arena that grows when it must.
        {"md.get('" + longKey + "')",
         std::string(k_ERROR) + "Key '" + longKey + "' not found\n"},
        {"md.get(5)", std::string(k_ERROR) + "Type Error"},
        {"md.get()", std::string(k_ERROR) + "Type Error"},
        {"md.has({})", std::string(k_ERROR) + "Type Error"},
        {"md.set(1, 2)", std::string(k_ERROR) + "Type Error"},
        {"md.bulkSet('a', [1])", std::string(k_ERROR) + "Type Error"},
        {"md.bulkSet([1], [1])", std::string(k_ERROR) + "Type Error"},
        {"md.bulkSet(['a'], 1)", std::string(k_ERROR) + "Type Error"},
        {"md.bulkSet(['a'], {0: 1, length: 1})",
         std::string(k_ERROR) + "Type Error"},
        {"var o = {}; o.self = o; md.set('loop', o)",
         std::string(k_ERROR) + "While cloning value reached from "},
        {"md.get.call({}, 'x')", std::string(k_ERROR) + "Type Error"},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(startsWith(f.d_env.evaluate(c.d_source), c.d_start))
            << c.d_source << "\n"
            << f.d_env.evaluate(c.d_source);
    }
    // Nothing of the refused calls was stored.
    EXPECT_EQ(0, metadata.size());
}

TEST(AppMetadataAdapterTest, BulkSet)
{
    gaxt::AppMetadata metadata;
    Fixture           f(&metadata);
    struct Case {
        const char *d_source;
        std::string d_expected;
    } cases[] = {
        {"md.bulkSet(['a', 'b'], [1]); md.has('a') || md.has('b')",
         "error"},
        {"md.has('a') || md.has('b')", "false"},
        {"md.bulkSet([], []); 'ok'", "ok"},
        {"md.bulkSet(['k', 'k'], [1, 2]); md.get('k')", "2"},
        {"md.bulkSet(['p', 'q', 'r'], [{x: 1, f: Math.max}, null, 'three']);"
         "[JSON.stringify(md.get('p')), md.get('q'), md.get('r')].join('|')",
         "{\"x\":1}||three"},
        {"md.bulkSet(['q'], [undefined]); md.has('q')", "false"},
    };
    for (const Case &c : cases) {
        const std::string result = f.d_env.evaluate(c.d_source);
        if (c.d_expected == "error") {
            EXPECT_TRUE(startsWith(
                result, std::string(k_ERROR)
                            + "'keys' and 'values' must have the same length\n"))
                << result;
        }
        else {
            EXPECT_EQ(c.d_expected, result) << c.d_source;
        }
    }
}

TEST(AppMetadataAdapterTest, InstallAndClearWithoutManager)
{
    gaxi::AppMetadataManager *previous =
                              gaxi::AppMetadataManager::installManager(nullptr);
    {
        gaxt::AppMetadata metadata;
        Fixture           f(&metadata);
        EXPECT_EQ("null", f.d_env.evaluate("String(md.installAsCurrent())"));
        EXPECT_EQ("null", f.d_env.evaluate("String(md.clearCurrent())"));
    }
    gaxi::AppMetadataManager::installManager(previous);
}

TEST(AppMetadataAdapterTest, InstalledMetadataIsSeenFromAnotherThread)
{
    gaxi::AppMetadataManager  manager;
    gaxi::AppMetadataManager *previous = manager.install();
    manager.setMainThreadId(gaxt::AppMetadataRegistry::currentThreadId());
    {
        gaxt::AppMetadata metadata;
        Fixture           f(&metadata);
        // On a thread with nothing installed, clearing does nothing.
        f.d_env.evaluate("md.clearCurrent()");
        EXPECT_EQ(nullptr, manager.current());

        f.d_env.evaluate("md.set('owner', 'someone'); md.installAsCurrent()");
        EXPECT_EQ(&metadata, manager.current());
        // What the watchdog does from its own thread.
        int               found = -2;
        gaxt::AppMetadata copy;
        std::thread       watcher([&] {
            found = manager.lookup(manager.mainThreadId(), &copy);
        });
        watcher.join();
        ASSERT_EQ(0, found);
        ASSERT_TRUE(copy.has("owner"));
        EXPECT_EQ("someone", std::string(copy.get("owner").theString()));

        // Clearing removes the thread's entry whoever installed it.
        gaxt::AppMetadata other;
        manager.setCurrent(&other);
        f.d_env.evaluate("md.clearCurrent()");
        EXPECT_EQ(nullptr, manager.current());
        std::thread again([&] {
            found = manager.lookup(manager.mainThreadId(), &copy);
        });
        again.join();
        EXPECT_EQ(-1, found);
    }
    gaxi::AppMetadataManager::installManager(previous);
}

TEST(AppMetadataAdapterTest, DisposedAdapter)
{
    gaxt::AppMetadata metadata;
    Fixture           f(&metadata);
    f.d_env.evaluate("md.set('kept', 1)");
    f.adapter()->dispose();
    for (const char *call :
         {"md.get('kept')", "md.has('kept')", "md.set('a', 1)",
          "md.bulkSet([], [])", "md.installAsCurrent()", "md.clearCurrent()"}) {
        EXPECT_TRUE(startsWith(
            f.d_env.evaluate(call),
            std::string(k_ERROR)
                + "The object has already been garbage collected.\n"))
            << call;
    }
    EXPECT_TRUE(metadata.has("kept"));
}

}  // close unnamed namespace
}  // close namespace gaxa_appmetadataadapter_test
