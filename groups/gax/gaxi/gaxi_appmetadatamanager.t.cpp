/*
 * Exercises the metadata manager in three ways: per-thread slots read back by thread id, managers
 * installed over one another, and copies taken by a second thread while the first keeps switching.
 * Each metadata object carries a single "app" entry, and the tests compare its text to tell which
 * object was seen. Installation is shared by the whole process, so a test that installs a manager
 * puts the earlier one back before it ends.
 */
#include <gaxi_appmetadatamanager.h>

#include <gaxt_appmetadata.h>

#include <kemd_datum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

using gaxi::AppMetadataManager;
using gaxt::AppMetadata;

AppMetadata named(const char *app)
{
    AppMetadata metadata;
    const kemd::Datum text = kemd::Datum::copyString(app, nullptr);
    metadata.set("app", text);
    kemd::Datum::destroy(text, nullptr);
    return metadata;
}

std::string appOf(const AppMetadata &metadata)
{
    const kemd::Datum *value = metadata.find("app");
    return value ? std::string(value->theString()) : std::string("<none>");
}

TEST(AppMetadataManagerTest, EachThreadHasItsSlotAndOthersSeeItsEntry)
{
    kyrma::TestAllocator ta;
    {
        AppMetadataManager manager(&ta);
        AppMetadata        a = named("A"), b = named("B");
        const int          self = AppMetadataManager::currentThreadId();

        manager.clearCurrent();  // never set anything: harmless
        EXPECT_EQ(nullptr, manager.current());

        AppMetadata target = named("untouched");
        // A failed lookup has to return -1 and also leave the target as it was, hence the marker
        // text in it.
        EXPECT_EQ(-1, manager.lookup(self, &target));
        EXPECT_EQ("untouched", appOf(target));

        manager.setCurrent(&a);
        EXPECT_EQ(&a, manager.current());
        EXPECT_EQ(0, manager.lookup(self, &target));
        EXPECT_EQ("A", appOf(target));

        std::thread other([&] {
            EXPECT_EQ(nullptr, manager.current()) << "slots are per thread";
            manager.setCurrent(&b);
            EXPECT_EQ(&b, manager.current());
        });
        other.join();
        EXPECT_EQ(&a, manager.current());

        manager.setCurrent(&b);  // replaces this thread's entry
        EXPECT_EQ(0, manager.lookup(self, &target));
        EXPECT_EQ("B", appOf(target));

        manager.setCurrent(nullptr);
        EXPECT_EQ(nullptr, manager.current());
        // The target still holds "B" from the last successful lookup, so the marker is put back to
        // make an unwanted write visible.
        target = named("untouched");
        EXPECT_EQ(-1, manager.lookup(self, &target));
        EXPECT_EQ("untouched", appOf(target));
    }
    // Checked after the inner block, when the manager has been destroyed and must have returned
    // its memory.
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(AppMetadataManagerTest, InstallPublishesAndRestores)
{
    const std::pmr::string *none = AppMetadataManager::currentJson();
    EXPECT_EQ(nullptr, none) << "no manager installed";

    AppMetadataManager outer, inner;
    // Installing returns the manager that was replaced, which gives the chain original, outer,
    // inner; the last two lines of the test unwind it in reverse.
    AppMetadataManager *original = outer.install();
    EXPECT_EQ(&outer, AppMetadataManager::installedManager());
    EXPECT_EQ(&outer, inner.install());
    EXPECT_EQ(&inner, AppMetadataManager::installedManager());

    AppMetadata a = named("A");
    // The static JSON accessor goes through the installed manager, here the inner one, so an entry
    // in the outer manager must not show up.
    outer.setCurrent(&a);  // a different manager's slot
    EXPECT_EQ(nullptr, AppMetadataManager::currentJson());
    inner.setCurrent(&a);
    ASSERT_NE(nullptr, AppMetadataManager::currentJson());
    EXPECT_EQ("{\"app\":\"A\"}", *AppMetadataManager::currentJson());
    inner.clearCurrent();
    outer.clearCurrent();
    EXPECT_EQ(nullptr, AppMetadataManager::currentJson());

    EXPECT_EQ(&inner, AppMetadataManager::installManager(&outer));
    EXPECT_EQ(&outer, AppMetadataManager::installManager(original));
}

TEST(AppMetadataManagerTest, WatcherCopiesWhileTheScriptThreadSwitches)
{
    AppMetadataManager manager;
    manager.setMainThreadId(AppMetadataManager::currentThreadId());
    AppMetadataManager *previous = manager.install();

    AppMetadata      a = named("A"), b = named("B");
    std::atomic<bool> done(false);
    std::atomic<int>  seen(0);
    std::thread watcher([&] {
        while (!done.load()) {
            AppMetadata copy;
            copy.loadCurrent();
            const std::string app = appOf(copy);
            // The copy may fall before, between or after the switches, so all three results are
            // valid; anything else would be a mixed or damaged copy.
            EXPECT_TRUE(app == "A" || app == "B" || app == "<none>") << app;
            seen += app != "<none>";
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // Round 0 sets "B", round 1 sets "A", and so on, with the slot emptied after each, so the
        // watcher meets filled and empty slots.
        manager.setCurrent(i % 2 ? &a : &b);
        manager.clearCurrent();
    }
    // The watcher may have missed every short-lived entry of the loop. Leaving this one in place
    // guarantees something to find; with an empty slot the wait below might never end.
    manager.setCurrent(&a);
    while (seen.load() == 0) {
        std::this_thread::yield();
    }
    // The watcher is stopped and joined before the slot is cleared and the manager replaced, since
    // it reads both on every pass.
    done = true;
    watcher.join();
    manager.clearCurrent();
    AppMetadataManager::installManager(previous);
}

}  // close unnamed namespace
