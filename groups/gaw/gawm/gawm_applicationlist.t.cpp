#include <gawm_applicationlist.h>

#include <gawt_applicationinfo.h>

#include <gaxp_application.h>
#include <gaxt_appmetadata.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// An application as the list sees it: three names.
class NamedApp : public gaxp::Application {
  public:
    NamedApp(const char *name, const char *version, const char *entry)
    : d_name(name), d_version(version), d_entry(entry)
    {
    }
    // The list reads only the three names, so the remaining overrides return fixed values that
    // satisfy the interface.
    int run(std::string_view, const kemd::Datum &, std::string_view,
            std::string_view, std::string_view, const kemd::Datum &) override
    {
        return 0;
    }
    int terminate(std::int64_t, std::string_view) override { return 0; }
    int registerObserver(const Observer &) override { return 1; }
    void unregisterObserver(int) override {}
    int status() const override { return e_CREATED; }
    std::int64_t exitCode() const override { return 0; }
    void exitMessage(std::pmr::string *) const override {}
    gaxt::AppMetadata *metadata() override { return &d_metadata; }
    const std::pmr::string &bundleName() const override { return d_name; }
    const std::pmr::string &bundleVersion() const override { return d_version; }
    const std::pmr::string &entryPoint() const override { return d_entry; }
    zukp::DisposablesRegistry *disposablesRegistry() override { return nullptr; }
    gaxp::ErrorReporter *errorReporter() override { return nullptr; }
    zukp::ScriptObject *scriptObject() override { return nullptr; }
    std::weak_ptr<gaxp::Application> weakSelf() const override { return {}; }

    std::pmr::string  d_name, d_version, d_entry;
    gaxt::AppMetadata d_metadata;
};

typedef std::vector<std::vector<std::string> > Lists;  // one entry a call

// Records every report the list sends.
class ApplicationListTest : public ::testing::Test {
  protected:
    // The report is converted to strings inside the callback, because the list passed in lives
    // only as long as the `notify` call.
    ApplicationListTest()
    : d_list(
          [this](const gawt::TerminalApplicationContext::ApplicationList &l) {
              std::vector<std::string> printed;
              for (const gawt::ApplicationInfo &info : l) {
                  printed.push_back(std::string(info.bundleName()) + "-"
                                    + std::string(info.bundleVersion()) + ":"
                                    + std::string(info.entryPoint()));
              }
              d_lists.push_back(printed);
          },
          &d_ta)
    {
    }

    // The order matters: the list takes its memory from the allocator and its callback writes to
    // `d_lists`, so both are declared before it and outlive it.
    kyrma::TestAllocator  d_ta;
    Lists                 d_lists;
    gawm::ApplicationList d_list;
};

// The addresses are whatever the heap gives, so the expected order is computed by sorting rather
// than written down.
TEST_F(ApplicationListTest, TheListIsInAddressOrderAndSentWhole)
{
    std::vector<std::shared_ptr<NamedApp> > apps;
    for (const char *name : {"a", "b", "c", "d"}) {
        apps.push_back(std::make_shared<NamedApp>(name, "1", "main"));
    }
    // Inserted in creation order, listed in address order.
    for (const auto &app : apps) {
        d_list.insert(app);
    }
    // Comparing equal by address, it adds nothing, and the size stays 4.
    d_list.insert(apps[0]);  // already there
    EXPECT_EQ(4, d_list.size());
    EXPECT_TRUE(d_lists.empty()) << "insert alone sends nothing";

    std::vector<std::shared_ptr<NamedApp> > byAddress = apps;
    std::sort(byAddress.begin(), byAddress.end(),
              [](const auto &l, const auto &r) {
                  // `std::less` gives a total order over pointers to unrelated objects, which the
                  // built-in `<` does not promise. The set orders with it too.
                  return std::less<NamedApp *>()(l.get(), r.get());
              });
    std::vector<std::string> expected;
    for (const auto &app : byAddress) {
        expected.push_back(std::string(app->d_name) + "-1:main");
    }
    d_list.notify();
    d_list.notify();  // nothing changed: sent again all the same
    ASSERT_EQ(2u, d_lists.size());
    EXPECT_EQ(expected, d_lists[0]);
    EXPECT_EQ(expected, d_lists[1]);
    const auto listed = d_list.applications();
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // The snapshot must hold the same objects in the same order as the reports, not merely
        // equal names.
        EXPECT_EQ(byAddress[i].get(), listed[i].get());
    }
}

TEST_F(ApplicationListTest, RemoveHandsBackTheOwnerAndSendsTheRest)
{
    auto one = std::make_shared<NamedApp>("one", "1", "main");
    // The empty entry point still leaves its separator, giving "two-2.1:" in the report.
    auto two = std::make_shared<NamedApp>("two", "2.1", "");
    d_list.insert(one);
    d_list.insert(two);
    std::weak_ptr<NamedApp> watch = one;
    // From here on the list is the only owner, so the weak pointer shows exactly when the
    // application dies.
    one.reset();

    // The temporary from `lock` ends with this statement, so `address` holds no reference.
    gaxp::Application                 *address = watch.lock().get();
    std::shared_ptr<gaxp::Application> removed = d_list.remove(address);
    ASSERT_EQ(address, removed.get());
    EXPECT_FALSE(watch.expired()) << "the caller holds it now";
    ASSERT_EQ(1u, d_lists.size());
    // The report made during the removal already lacks the removed application.
    EXPECT_EQ((std::vector<std::string>{"two-2.1:"}), d_lists[0]);
    removed.reset();
    EXPECT_TRUE(watch.expired()) << "the list held the only other owner";

    // The object is gone by now. The stale address may still be passed because `remove` only
    // compares it.
    EXPECT_EQ(nullptr, d_list.remove(address).get());
    EXPECT_EQ(1u, d_lists.size()) << "an unknown application sends nothing";

    d_list.clear();
    EXPECT_TRUE(d_list.isEmpty());
    EXPECT_EQ(1u, d_lists.size()) << "clear sends nothing";
    // An empty set is reported too, as an empty list, so the receiver learns that nothing is left.
    d_list.notify();
    ASSERT_EQ(2u, d_lists.size());
    EXPECT_TRUE(d_lists[1].empty());
}

// The set is empty here as well: `notify` calls the function whatever the set holds, so the
// exception does not depend on there being an application.
TEST(ApplicationListNoUpdateTest, AnEmptyUpdateFunctionThrowsWhenCalled)
{
    gawm::ApplicationList list{gawm::ApplicationList::UpdateFunction()};
    EXPECT_THROW(list.notify(), std::bad_function_call);
}

}  // close unnamed namespace
