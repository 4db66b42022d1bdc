/*
 * Tests the current application with a fake that supplies just a weak self pointer and metadata,
 * and stubs the rest. One test enters a scope with a manager installed and looks at the result
 * from this thread and from others; the other works without a manager and follows ownership
 * through a destruction counter. The first must restore the earlier manager, as the second starts
 * by requiring that none is installed.
 */
#include <gaxi_currentapplication.h>

#include <gaxi_appmetadatamanager.h>

#include <gaxp_application.h>
#include <gaxt_appmetadata.h>

#include <kemd_datum.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace {

using gaxi::AppMetadataManager;
using gaxi::CurrentApplicationScope;
using gaxi::CurrentApplicationUtil;

// Only what the scope reads: its weak self pointer and its metadata.
class FakeApplication : public gaxp::Application {
  public:
    explicit FakeApplication(const char *name) : d_name(name)
    {
        const kemd::Datum text = kemd::Datum::copyString(name, nullptr);
        d_metadata.set("app", text);
        kemd::Datum::destroy(text, nullptr);
    }
    // Counting destructions lets a test see at which call the last reference went away.
    ~FakeApplication() override { ++s_destroyed; }

    int run(std::string_view, const kemd::Datum &, std::string_view,
            std::string_view, std::string_view, const kemd::Datum &) override
    {
        return 0;
    }
    int terminate(std::int64_t, std::string_view) override { return 0; }
    int registerObserver(const Observer &) override { return 1; }
    void unregisterObserver(int) override {}
    int status() const override { return e_RUNNING; }
    std::int64_t exitCode() const override { return 0; }
    void exitMessage(std::pmr::string *result) const override { result->clear(); }
    // Hands out the address of a member, so the pointer is good only while the fake lives.
    gaxt::AppMetadata *metadata() override { return &d_metadata; }
    const std::pmr::string &bundleName() const override { return d_name; }
    const std::pmr::string &bundleVersion() const override { return d_empty; }
    const std::pmr::string &entryPoint() const override { return d_empty; }
    zukp::DisposablesRegistry *disposablesRegistry() override { return nullptr; }
    gaxp::ErrorReporter *errorReporter() override { return nullptr; }
    zukp::ScriptObject *scriptObject() override { return nullptr; }
    std::weak_ptr<gaxp::Application> weakSelf() const override { return d_self; }

    // The weak self pointer can be set only once a shared pointer owns the object, hence a
    // factory. A fake built directly keeps an empty one, which is how the second test gets an
    // application without an owner.
    static std::shared_ptr<FakeApplication> make(const char *name)
    {
        auto app     = std::make_shared<FakeApplication>(name);
        app->d_self = app;
        return app;
    }

    static int s_destroyed;

  private:
    std::pmr::string                 d_name;
    std::pmr::string                 d_empty;
    gaxt::AppMetadata                d_metadata;
    std::weak_ptr<gaxp::Application> d_self;
};

int FakeApplication::s_destroyed = 0;

// Reads the slot of the calling thread, so it must run on the thread that entered the scope.
std::string currentMetadataApp(const AppMetadataManager &manager)
{
    const gaxt::AppMetadata *metadata = manager.current();
    return metadata ? std::string(metadata->get("app").theString()) : "<none>";
}

TEST(CurrentApplicationTest, ScopeSetsAndClearsApplicationAndMetadata)
{
    AppMetadataManager manager;
    // The watchdog below sets no metadata of its own and still expects "A", so the manager has to
    // know which thread's entry to offer.
    manager.setMainThreadId(AppMetadataManager::currentThreadId());
    AppMetadataManager *previous = manager.install();

    auto a = FakeApplication::make("A");
    EXPECT_EQ(nullptr, CurrentApplicationUtil::currentApplication());
    {
        CurrentApplicationScope scope(*a);
        EXPECT_EQ(a, CurrentApplicationUtil::currentApplication());
        EXPECT_EQ("A", currentMetadataApp(manager));

        // The watchdog's view from its own thread.
        std::thread watchdog([&] {
            EXPECT_EQ(a, CurrentApplicationUtil::currentApplication());
            gaxt::AppMetadata copy;
            copy.loadCurrent();
            EXPECT_EQ("A", std::string(copy.get("app").theString()));
        });
        // Joined inside the scope; otherwise the scope could end first and the watchdog would find
        // neither application nor metadata.
        watchdog.join();
    }
    EXPECT_EQ(nullptr, CurrentApplicationUtil::currentApplication());
    EXPECT_EQ("<none>", currentMetadataApp(manager));
    // A new thread checks the same path as the watchdog after the scope has ended, when the copy
    // must stay empty.
    std::thread between([&] {
        gaxt::AppMetadata copy;
        copy.loadCurrent();
        EXPECT_EQ(0, copy.size()) << "between events nothing is copied";
    });
    between.join();

    AppMetadataManager::installManager(previous);
}

TEST(CurrentApplicationTest, WorksWithoutManagerAndWithAGoneApplication)
{
    ASSERT_EQ(nullptr, AppMetadataManager::installedManager());
    auto b = FakeApplication::make("B");
    CurrentApplicationUtil::enter(*b);
    EXPECT_EQ(b, CurrentApplicationUtil::currentApplication());

    // An application whose last owner went: entering leaves it empty.
    FakeApplication orphan("orphan");
    // Application "B" is still current here, so the null below shows that entering an ownerless
    // application replaces the old one and does not leave it in place.
    CurrentApplicationUtil::enter(orphan);
    EXPECT_EQ(nullptr, CurrentApplicationUtil::currentApplication());

    CurrentApplicationUtil::setCurrentApplication(b);
    // The counter is static and also counts fakes from earlier tests, so the test compares with
    // this starting value: 1 before means 2 at the end.
    const int destroyed = FakeApplication::s_destroyed;
    std::weak_ptr<FakeApplication> watch = b;
    // Drops the test's own reference; the one stored as current is now the last, and the weak
    // pointer watches without adding another.
    b.reset();
    EXPECT_FALSE(watch.expired()) << "the current application holds a reference";
    // Leaving swaps in an empty pointer and releases the last reference, so the destructor has
    // already run when this call returns.
    CurrentApplicationUtil::leave();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(destroyed + 1, FakeApplication::s_destroyed);
}

}  // close unnamed namespace
