/*
 * Tests that the holder loads once, survives failed loads and cuts sleeps to whole milliseconds.
 * The fixture replaces the process-wide sleep with a recorder, captures log records through an
 * observer and supplies a maker that fails on request. Each test builds its own holder from that
 * maker or calls the static sleep directly, then compares the recorded calls, allocators and log
 * texts.
 */
#include <vusapp_webtoolkitholder.h>

#include <vusm_urlloaderregistry.h>
#include <vusm_webtoolkit.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using vusapp::WebToolkitHolder;

// `setSleep` takes a plain function pointer, which cannot carry a fixture, so the recorder finds
// the current test's vector here. It is null outside a fixture's lifetime.
std::vector<unsigned> *g_sleeps = nullptr;

void recordSleep(unsigned int milliseconds)
{
    g_sleeps->push_back(milliseconds);
}

struct Report {
    std::string message, module, type;
    bool        isFatal = false;
};

class WebToolkitHolderTest : public ::testing::Test {
  protected:
    WebToolkitHolderTest() : d_manager(&d_observer, kivl_LoggerManagerConfiguration())
    {
        // Set before the recorder is installed, and cleared only after the real sleep is back, so
        // `recordSleep` never meets a null pointer.
        g_sleeps = &d_sleeps;
        WebToolkitHolder::setSleep(&recordSleep);
        d_services.urlLoaderRegistry = &d_registry;
        d_services.executable        = "/opt/sorvel/sorvel";
    }
    ~WebToolkitHolderTest() override
    {
        WebToolkitHolder::setSleep(nullptr);
        g_sleeps = nullptr;
    }

    // A maker that counts, fails while `d_failure` is set, and else loads
    // the stand-in toolkit beside the test.
    WebToolkitHolder::Maker maker()
    {
        // Capturing `this` means `d_failure` is read at each load, so a test can switch between
        // failing and succeeding after the holder is built. The fixture must outlive the holder.
        return [this](const WebToolkitHolder::Services &services, kyrma::Allocator *allocator) {
            // Counted before the possible throw, so failed attempts are included in `d_made`.
            ++d_made;
            d_allocators.push_back(allocator);
            if (!d_failure.empty()) {
                throw std::runtime_error(d_failure);
            }
            return kyrma::ManagedPtrUtil::make<vusm::WebToolkit>(
                allocator, services.hostEnvironment, services.eventDispatcher,
                services.urlLoaderRegistry, services.blobBufferFactory, allocator);
        };
    }

    int fatalCount(const std::string &text) const
    {
        int n = 0;
        for (const auto &p : d_observer.publications()) {
            // The whole condition is one bool, adding 1 only when severity, text and category all
            // match.
            n += p.severity == kivl_Severity::e_FATAL && p.message == text &&
                 p.category == "VUSAPP.TERMINALAPPLICATION";
        }
        return n;
    }

    // Declared before `d_manager`, which is given its address: members are destroyed in reverse
    // order, so the observer outlives the manager.
    kivl_TestObserver                  d_observer;
    kivl_LoggerManager                 d_manager;
    kyrma::TestAllocator               d_allocator;
    vusm::UrlLoaderRegistry            d_registry{vusm::UrlHosts()};
    WebToolkitHolder::Services         d_services;
    std::vector<unsigned>              d_sleeps;
    int                                d_made = 0;
    std::vector<kyrma::Allocator *>    d_allocators;
    std::string                        d_failure;
};

TEST_F(WebToolkitHolderTest, TheToolkitIsMadeOnceFromTheServicesAllocator)
{
    {
        WebToolkitHolder holder(maker(), &d_allocator);
        EXPECT_EQ(nullptr, holder.get()) << "nothing before the first request";
        vusm::WebToolkit *first = holder.webToolkit(d_services);
        ASSERT_NE(nullptr, first);
        EXPECT_EQ(first, holder.webToolkit(d_services));
        EXPECT_EQ(first, holder.get());
        EXPECT_EQ(1, d_made) << "loaded once";
        EXPECT_EQ(std::vector<kyrma::Allocator *>{&d_allocator}, d_allocators)
            << "without tagging: the holder's allocator itself";
        EXPECT_GT(d_allocator.numBlocksInUse(), 0);
    }
    // The inner scope has ended the holder, so a block still in use here would be a leak.
    EXPECT_EQ(0, d_allocator.numBlocksInUse()) << "released with the holder";

    // Second half: an allocator in the services wins over the holder's own. It is declared before
    // the holder so that it outlives the toolkit allocated from it.
    kyrma::TestAllocator terminal;
    d_services.allocator = &terminal;
    d_allocators.clear();
    WebToolkitHolder holder(maker(), &d_allocator);
    holder.webToolkit(d_services);
    EXPECT_EQ(std::vector<kyrma::Allocator *>{&terminal}, d_allocators);
    holder.reset();
    EXPECT_EQ(nullptr, holder.get());
    EXPECT_EQ(0, terminal.numBlocksInUse());
}

TEST_F(WebToolkitHolderTest, AFailedLoadIsLoggedReportedWhenPossibleAndThrown)
{
    std::vector<Report> reports;
    const struct {
        bool        withReporter;
        bool        reported;
        // No reporter, a reporter that says nothing was sent, and one that says it was: only the
        // last may cause a sleep.
        std::size_t sleeps;
    } cases[] = {{false, false, 0}, {true, false, 0}, {true, true, 1}};

    WebToolkitHolder holder(maker(), &d_allocator);
    d_failure = "no such library";
    for (const auto &c : cases) {
        d_sleeps.clear();
        d_services.reporter = nullptr;
        if (c.withReporter) {
            // `c` is copied into the reporter, while `reports` is shared by reference so that it
            // collects across the cases.
            d_services.reporter = [&, c](const std::string &message, const std::string &module,
                                         const std::string &type, bool isFatal) {
                reports.push_back({message, module, type, isFatal});
                return c.reported;
            };
        }
        EXPECT_THROW(holder.webToolkit(d_services), std::runtime_error);
        EXPECT_EQ(nullptr, holder.get()) << "nothing kept";
        EXPECT_EQ(c.sleeps, d_sleeps.size());
    }
    // Each pass clears `d_sleeps`, so this sees the last case alone: 1000000 microseconds arrive
    // as 1000 milliseconds.
    EXPECT_EQ(std::vector<unsigned>{1000}, d_sleeps) << "one second, for the report to leave";
    EXPECT_EQ(3, fatalCount("Could not load vyt tookit: 'no such library'"));
    // Three failures give two reports, because the first case has no reporter. The one answered
    // with false was still handed over, hence recorded.
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ("sorvel could not load vyt toolkit: 'no such library'", reports[0].message);
    EXPECT_EQ("/opt/sorvel/sorvel", reports[0].module);
    EXPECT_EQ("vyt", reports[0].type);
    EXPECT_TRUE(reports[0].isFatal);
    EXPECT_EQ(0, d_allocator.numBlocksInUse());

    d_failure.clear();
    EXPECT_NE(nullptr, holder.webToolkit(d_services)) << "a later call tries again";
    // Three failed attempts and the successful one.
    EXPECT_EQ(4, d_made);
}

TEST_F(WebToolkitHolderTest, SleepsAreInWholeMilliseconds)
{
    const struct {
        unsigned microseconds;
        unsigned milliseconds;
    } cases[] = {{1000000, 1000}, {1500999, 1500}, {999, 0}, {0, 0}};
    for (const auto &c : cases) {
        d_sleeps.clear();
        WebToolkitHolder::sleepMicroseconds(c.microseconds);
        // The expected vector has one entry even for 999 and 0 microseconds: the installed sleep
        // is still called, with 0.
        EXPECT_EQ(std::vector<unsigned>{c.milliseconds}, d_sleeps) << c.microseconds;
    }
}

}  // namespace
