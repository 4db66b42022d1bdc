/*
 * Drives a redirecting loader from above while scripted underlying loaders answer, refuse or stall
 * beneath it. Each test watches up to three outlets: the return code, the callback as stored in a
 * shared `Answer`, and the records written to the loader's log category. The fixture installs its
 * log observer before a test body runs, and `records()` drains it, so one check does not see the
 * records of an earlier one. Where the underlying loader holds its answers back, the test itself
 * releases them with `completeAll()`, which makes the order of cancel, completion and destruction
 * explicit.
 */
#include <hlzi_redirectbundleloader.h>

#include <hlzi_testbundleloader.h>

#include <hlzt_bundledescriptor.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace hlzi_redirectbundleloader_test {
namespace {

using hlzi::TestBundleLoader;

// Only the second of the four thresholds is set, to trace level, so that rows expecting an empty
// log are not satisfied merely because a record was filtered out.
kivl_LoggerManagerConfiguration everyRecord()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
    return configuration;
}

// What the callback delivered. The status starts at 99, a value none of the scripted loaders
// reports, so 99 after a load means the callback did not run; `calls` also exposes a second call.
struct Answer {
    std::mutex  mutex;
    int         calls  = 0;
    int         status = 99;
    std::string message;
    std::string descriptor;
    bool        hasBundle = false;
};

// The callback holds a share of the `Answer`, so a completion that comes after the loader is gone
// still writes to live memory. The message is copied because a string view need not stay valid
// once the callback returns.
hlzp::BundleLoader::LoadCallback recorder(const std::shared_ptr<Answer> &a)
{
    return [a](int status, std::string_view message,
               kyrma::ManagedPtr<hlzp::Bundle> *bundle,
               const hlzt::BundleDescriptor    &descriptor) {
        std::lock_guard<std::mutex> guard(a->mutex);
        ++a->calls;
        a->status     = status;
        a->message    = message;
        // Three fields in one string make the rows easy to compare; a descriptor with empty fields
        // gives "//", which the failure rows look for.
        a->descriptor = descriptor.name() + "/" + descriptor.version() + "/"
                        + descriptor.origin();
        // A null pointer and a pointer to an empty handle both count as no bundle.
        a->hasBundle  = bundle && *bundle;
    };
}

// A loader that reports its destruction.
class DyingLoader : public TestBundleLoader {
  public:
    explicit DyingLoader(bool *destroyed)
    : d_destroyed(destroyed)
    {
    }
    // Writes through the pointer, so the flag must outlive the loader; the test declares it ahead
    // of the block that owns the redirects.
    ~DyingLoader() override { *d_destroyed = true; }

    bool *d_destroyed;
};

class RedirectBundleLoaderTest : public ::testing::Test {
  protected:
    RedirectBundleLoaderTest()
    : d_manager(&d_observer, everyRecord())
    {
    }

    // The records in "HLZI.REDIRECTBUNDLELOADER", as "SEVERITY message".
    std::vector<std::string> records()
    {
        std::vector<std::string> result;
        for (const auto &p : d_observer.publications()) {
            // Records of other categories are left out of the result, yet the `clear()` below
            // discards them as well.
            if (p.category == "HLZI.REDIRECTBUNDLELOADER") {
                // A severity other than these two becomes "OTHER ", so an unexpected record fails
                // the comparison instead of vanishing from it.
                result.push_back(
                    std::string(p.severity == kivl_Severity::e_WARN ? "WARN "
                                : p.severity == kivl_Severity::e_ERROR
                                    ? "ERROR "
                                    : "OTHER ")
                    + p.message);
            }
        }
        d_observer.clear();
        return result;
    }

    // Must stay ahead of `d_manager`: members are built in order and destroyed in reverse, and the
    // manager is given the observer's address in the constructor.
    kivl_TestObserver    d_observer;
    kivl_LoggerManager   d_manager;
    kyrma::TestAllocator d_ta;
};

TEST_F(RedirectBundleLoaderTest, IntendedVersion)
{
    struct Row {
        const char *redirect;
        const char *requested;
        const char *intended;
    };
    // The redirect's parts win and the request fills in those the redirect lacks: "2" with "2.3.1"
    // keeps "2.3.1", while "2.5" replaces the minor and gives "2.5.1". Even the major comes from
    // the redirect, so "3" with "2.4" gives "3.4". An unreadable redirect counts as major 0 ("x"
    // with "2.4" gives "0.4"), and an unreadable request adds nothing.
    const Row rows[] = {
        {"2", "2.3.1", "2.3.1"}, {"2.5", "2.3.1", "2.5.1"},
        {"2.1", "2", "2.1"},     {"2", "2", "2"},
        {"2.1.7", "2", "2.1.7"}, {"3", "2.4", "3.4"},
        {"x", "2.4", "0.4"},     {"2.1", "x", "2.1"},
        {"x", "y", "0"},
    };
    for (const Row &row : rows) {
        // Starting from old text shows that the result is replaced, not appended to.
        std::string result = "previous";
        hlzi::RedirectBundleLoader::intendedVersion(&result, row.redirect,
                                                    row.requested);
        EXPECT_EQ(row.intended, result) << row.redirect << " " << row.requested;
        std::pmr::string pmr;
        hlzi::RedirectBundleLoader::intendedVersion(&pmr, row.redirect,
                                                    row.requested);
        EXPECT_EQ(row.intended, pmr);
    }
}

// Covers what `addRedirect` does with a missing version, a duplicate and an unreadable version. Of
// the four calls two are kept, one for major 1 and one for major 2.
TEST_F(RedirectBundleLoaderTest, AddingRedirects)
{
    // Declared outside the block, so they are still there when the redirect loader, which received
    // them through `lend()`, is destroyed.
    TestBundleLoader first, second, third;
    first.setAnswer(0, "", nullptr, "1.0", "first");
    second.setAnswer(0, "", nullptr, "1.0", "second");
    third.setAnswer(0, "", nullptr, "1.0", "third");
    bool dropped = false;
    {
        hlzi::RedirectBundleLoader redirect(&d_ta);
        redirect.addRedirect("app", "", "u", "1.0", first.lend());
        EXPECT_EQ(std::vector<std::string>{"WARN Not specifying 'version' is "
                                           "deprecated, assuming '1'"},
                  records());
        // "1.7" has major 1, which the redirect with the assumed version '1' already occupies, so
        // this one is ignored. The next `records()` check finds just the error about "x", so the
        // duplicate leaves no record.
        redirect.addRedirect("app", "1.7", "u", "1.0", second.lend());
        redirect.addRedirect("app", "x", "u", "1.0",
                             kyrma::ManagedPtrUtil::make<DyingLoader>(
                                 &d_ta, &dropped));
        EXPECT_EQ(std::vector<std::string>{"ERROR Failed to parse version: x"},
                  records());
        EXPECT_TRUE(dropped) << "the loader of a dropped redirect goes";
        redirect.addRedirect("app", "2", "u", "1.0", third.lend());
        EXPECT_EQ(2, redirect.numRedirects());

        struct Row {
            const char *version;
            const char *origin;  // of the underlying loader that answered
            const char *intended;
        };
        // The redirect for major 1 came from an empty version, yet it adds no minor of its own:
        // the request "1.0.0" keeps all its parts, and "1" stays "1".
        const Row rows[] = {{"1", "first", "1"},
                            {"1.0.0", "first", "1.0.0"},
                            {"2.0", "third", "2.0"}};
        for (const Row &row : rows) {
            auto answer = std::make_shared<Answer>();
            EXPECT_EQ(0, redirect.loadBundle(nullptr, "app", row.version,
                                             recorder(answer), nullptr));
            EXPECT_EQ(0, answer->status);
            // The descriptor carries the requested name and the intended version; what really
            // answered moves into the origin. For "2.0" that is "app/2.0/redirected[u-1.0@third]".
            EXPECT_EQ(std::string("app/") + row.intended
                          + "/redirected[u-1.0@" + row.origin + "]",
                      answer->descriptor);
        }
        EXPECT_TRUE(second.asked().empty()) << "the first redirect stays";
    }
    // The redirect loader died with the block above, so a block still in use would be a leaked
    // redirect or request.
    EXPECT_EQ(0, d_ta.numBlocksInUse());
}

// Runs one request in both delivery modes, then again synchronously, and expects the same
// descriptor each time.
TEST_F(RedirectBundleLoaderTest, RedirectedLoads)
{
    for (TestBundleLoader::Mode mode :
         {TestBundleLoader::e_WITHIN_CALL, TestBundleLoader::e_LATER}) {
        TestBundleLoader underlying(mode);
        underlying.setAnswer(0, "", nullptr, "1.4.0", "disk");
        hlzi::RedirectBundleLoader redirect(&d_ta);
        // The redirect asks for 1.0.0 while the underlying loader delivers 1.4.0; this is accepted
        // as a compatible version, and the origin then shows the delivered one.
        redirect.addRedirect("app", "2", "app-dev", "1.0.0",
                             underlying.lend());

        auto answer = std::make_shared<Answer>();
        int  id     = -1;
        EXPECT_EQ(0, redirect.loadBundle(&d_ta, "app", "2.3",
                                         recorder(answer), &id));
        // The id is filled in even when the answer has already come within the call.
        EXPECT_NE(-1, id);
        // The underlying loader sees the redirect's target name and version, not those of the
        // caller.
        EXPECT_EQ(std::vector<std::string>{"app-dev-1.0.0"},
                  underlying.asked());
        if (mode == TestBundleLoader::e_LATER) {
            // With delayed answers the request counts as outstanding until the underlying
            // completion runs; after that the count must drop back to 0 in both modes.
            EXPECT_EQ(0, answer->calls);
            EXPECT_EQ(1, redirect.numOutstandingRequests());
            EXPECT_EQ(1, underlying.completeAll());
        }
        EXPECT_EQ(1, answer->calls);
        EXPECT_EQ(0, answer->status);
        EXPECT_TRUE(answer->hasBundle);
        EXPECT_EQ("app/2.3/redirected[app-dev-1.4.0@disk]", answer->descriptor);
        EXPECT_EQ(0, redirect.numOutstandingRequests());

        kyrma::ManagedPtr<hlzp::Bundle> bundle;
        hlzt::BundleDescriptor          descriptor;
        // Needs no `completeAll()`, even in the delayed mode: the synchronous path does not go
        // through the pending requests.
        EXPECT_EQ(0, redirect.loadBundleSync(&bundle, &descriptor, &d_ta,
                                             "app", "2.3"));
        EXPECT_TRUE(bundle);
        EXPECT_EQ(hlzt::BundleDescriptor("app", "2.3",
                                         "redirected[app-dev-1.4.0@disk]"),
                  descriptor);
        EXPECT_TRUE(records().empty());
    }
}

// Separates two ways to fail. A refusal shows in the return code and the callback stays silent
// (status 99); a failure after the underlying loader accepted the request returns 0 and reaches
// the callback with a negative status.
TEST_F(RedirectBundleLoaderTest, RefusalsAndFailures)
{
    struct Row {
        const char *label;
        const char *name;
        const char *version;
        int         underlyingStatus;
        const char *underlyingVersion;   // delivered
        TestBundleLoader::Mode mode;
        int         rc;                  // of loadBundle
        int         status;              // in the callback (99: none)
        const char *message;
        const char *log;                 // "" : none
    };
    typedef TestBundleLoader T;
    // Each row meets one redirect, "app" 2.1 to "u" 1.0.0. A request for 2.0 is served as 2.1. For
    // 2.3 the redirect's minor wins, the intended version is 2.1, and since that is below the
    // request the load is refused with -2 and a warning. A name or major without a redirect is a
    // silent -1. A delivered 0.9 or "junk" does not satisfy 1.0.0, so the callback gets -2.
    const Row rows[] = {
        {"served under the intended version", "app", "2.0", 0, "1.0.0",
         T::e_WITHIN_CALL, 0, 0, "not here", ""},
        {"intended below the request", "app", "2.3", 0, "1.0.0",
         T::e_WITHIN_CALL, -2, 99, "",
         "WARN Requested 2.3 not compatible with determined intended "
         "version 2.1"},
        {"no redirect for the name", "lib", "2.1", 0, "1.0.0",
         T::e_WITHIN_CALL, -1, 99, "", ""},
        {"no redirect for the major", "app", "3", 0, "1.0.0",
         T::e_WITHIN_CALL, -1, 99, "", ""},
        {"unreadable request", "app", "abc", 0, "1.0.0", T::e_WITHIN_CALL,
         -2, 99, "", "WARN Failed to parse version for load: abc"},
        {"underlying not found", "app", "2", -1, "1.0.0", T::e_WITHIN_CALL,
         0, -1, "not here", ""},
        {"underlying failed", "app", "2", -2, "1.0.0", T::e_WITHIN_CALL, 0,
         -2, "not here", ""},
        {"underlying refuses", "app", "2", -1, "1.0.0", T::e_REFUSE, -2, 99,
         "", ""},
        {"delivered too old", "app", "2", 0, "0.9", T::e_WITHIN_CALL, 0, -2,
         "failed to parse either 1.0.0 or 0.9", ""},
        {"delivered unreadable", "app", "2", 0, "junk", T::e_WITHIN_CALL, 0,
         -2, "failed to parse either 1.0.0 or junk", ""},
    };
    for (const Row &row : rows) {
        // New loaders for each row keep the outstanding count and the scripted answer independent
        // of earlier rows.
        TestBundleLoader loader(row.mode);
        loader.setAnswer(row.underlyingStatus, "not here", nullptr,
                         row.underlyingVersion, "o");
        hlzi::RedirectBundleLoader r(&d_ta);
        r.addRedirect("app", "2.1", "u", "1.0.0", loader.lend());
        auto answer = std::make_shared<Answer>();
        EXPECT_EQ(row.rc, r.loadBundle(nullptr, row.name, row.version,
                                       recorder(answer), nullptr))
            << row.label;
        EXPECT_EQ(row.status == 99 ? 0 : 1, answer->calls) << row.label;
        EXPECT_EQ(row.status, answer->status) << row.label;
        EXPECT_EQ(row.message, answer->message) << row.label;
        if (row.status == 0) {
            EXPECT_EQ("app/2.1/redirected[u-1.0.0@o]", answer->descriptor);
        }
        else if (row.status != 99) {
            EXPECT_EQ("//", answer->descriptor) << row.label;
            EXPECT_FALSE(answer->hasBundle) << row.label;
        }
        const std::vector<std::string> logged = records();
        // An empty `log` means no record at all, not an empty record.
        EXPECT_EQ(*row.log ? std::vector<std::string>{row.log}
                           : std::vector<std::string>{},
                  logged)
            << row.label;
        // Holds for refusals too: a request entered before the underlying loader declined must be
        // taken out again.
        EXPECT_EQ(0, r.numOutstandingRequests()) << row.label;
    }
}

// Failures must leave the caller's descriptor as it was, hence the preset "n/v/o" that reappears
// in each failing row.
TEST_F(RedirectBundleLoaderTest, SynchronousLoads)
{
    TestBundleLoader good, failing, odd;
    good.setAnswer(0, "", nullptr, "1.2.0", "disk");
    failing.setAnswer(-2);
    hlzi::RedirectBundleLoader redirect(&d_ta);
    redirect.addRedirect("app", "2", "u", "1.0.0", good.lend());
    redirect.addRedirect("bad", "1", "u", "1.0.0", failing.lend());
    // The target version "x.1" cannot be read, so the load ends with -1 before the underlying
    // loader is asked; the check after the loop confirms that.
    redirect.addRedirect("odd", "1", "u", "x.1", odd.lend());

    struct Row {
        const char *name;
        const char *version;
        int         rc;
        const char *descriptor;
        const char *log;
    };
    // An unreadable request is logged as an error here, while the asynchronous path logs the same
    // text as a warning.
    const Row rows[] = {
        {"app", "2.4", 0, "app/2.4/redirected[u-1.2.0@disk]", ""},
        {"app", "abc", -2, "n/v/o",
         "ERROR Failed to parse version for load: abc"},
        {"app", "3", -1, "n/v/o", ""},
        {"bad", "1", -2, "n/v/o", ""},
        {"odd", "1", -1, "n/v/o", "ERROR failed to parse underlying version x.1"},
    };
    for (const Row &row : rows) {
        kyrma::ManagedPtr<hlzp::Bundle> bundle;
        hlzt::BundleDescriptor          d("n", "v", "o");
        EXPECT_EQ(row.rc, redirect.loadBundleSync(&bundle, &d, nullptr,
                                                  row.name, row.version))
            << row.name << " " << row.version;
        EXPECT_EQ(row.descriptor,
                  std::string(d.name()) + "/" + std::string(d.version()) + "/"
                      + std::string(d.origin()));
        EXPECT_EQ(*row.log ? std::vector<std::string>{row.log}
                           : std::vector<std::string>{},
                  records());
    }
    EXPECT_TRUE(odd.askedSync().empty());
}

// Walks through three moments of cancelling: before the completion, in a race with it, and by
// destruction. One `Answer` serves all of them, so a single stray callback would show in `calls`.
TEST_F(RedirectBundleLoaderTest, CancelledRequestsNeverCallBack)
{
    TestBundleLoader underlying(TestBundleLoader::e_LATER);
    underlying.setAnswer(0, "", nullptr, "1.0.0");
    auto answer = std::make_shared<Answer>();
    {
        hlzi::RedirectBundleLoader redirect(&d_ta);
        redirect.addRedirect("app", "1", "u", "1.0.0", underlying.lend());

        // A cancel is forwarded to the underlying loader.
        int id = -1;
        redirect.loadBundle(nullptr, "app", "1", recorder(answer), &id);
        redirect.cancelRequest(id);
        EXPECT_EQ(1, underlying.numCancelledOutstanding());
        EXPECT_EQ(0, redirect.numOutstandingRequests());
        // The id is no longer known after the first cancel, so nothing is forwarded and the
        // underlying count stays at 1.
        redirect.cancelRequest(id);
        EXPECT_EQ(1u, underlying.cancelled().size());

        // A completion that loses its race with the cancel stays silent.
        underlying.setIgnoreCancel(true);
        redirect.loadBundle(nullptr, "app", "1", recorder(answer), &id);
        redirect.cancelRequest(id);
        EXPECT_EQ(1, underlying.completeAll());
        EXPECT_EQ(0, answer->calls);

        // Outstanding at destruction: cancelled below, and a completion
        // arriving afterwards finds no loader and no request.
        redirect.loadBundle(nullptr, "app", "1", recorder(answer), &id);
        // Overwrites the id of the request before it, so both are left for the destructor to
        // cancel.
        redirect.loadBundle(nullptr, "app", "1.0", recorder(answer), &id);
        EXPECT_EQ(2, redirect.numOutstandingRequests());
    }
    // The underlying loader ignores cancels by now, so both requests are still pending there
    // although the redirect loader is gone.
    EXPECT_EQ(2, underlying.numOutstanding());
    EXPECT_EQ(2, underlying.completeAll());
    EXPECT_EQ(0, answer->calls);
    // One plain cancel, one that lost its race and two from the destructor; the repeated cancel
    // added none.
    EXPECT_EQ(4u, underlying.cancelled().size());
    // Checked after the late completions, since a callback still pending below may hold on to
    // request state.
    EXPECT_EQ(0, d_ta.numBlocksInUse());
}

}  // namespace
}  // close namespace hlzi_redirectbundleloader_test
