#ifndef INCLUDED_KVOCRASHMON_KOFL_TESTOBSERVER
#define INCLUDED_KVOCRASHMON_KOFL_TESTOBSERVER

// An observer for tests: it records a copy of every record it is given
// (category, severity, message, source position, context) for the test to
// inspect, and counts the calls of `releaseRecords`.  Any test of the crash
// monitor's logging can register it and check what was published.
//
// Thread safety: `publish` and the accessors from any thread (one mutex).
//
//   auto observer = std::make_shared<kvocrashmon::kofl::TestObserver>();
//   manager->observer()->registerObserver("test", observer);
//   ...;  EXPECT_EQ("disk full", observer->publication(0).d_message);

#include <kvocrashmon/kofl/kofl_context.h>
#include <kvocrashmon/kofl/kofl_observer.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kvocrashmon {
namespace kofl {

class TestObserver : public Observer {
  public:
    // What one `publish` call carried.
    struct Publication {
        std::string d_category;
        int         d_severity;
        std::string d_message;
        std::string d_fileName;
        int         d_lineNumber;
        Context     d_context;
    };

    TestObserver();
    ~TestObserver() override;

    void publish(const std::shared_ptr<const Record> &record, const Context &context) override;
    using Observer::publish;

    void releaseRecords() override;

    // Called (outside the observer's lock) from every `releaseRecords`.
    void setReleaseHook(const std::function<void()> &hook);

    int numPublications() const;
    Publication publication(int index) const;

    // "<category> <SEVERITY> <message>" of each publication, in order.
    std::vector<std::string> lines() const;

    int numReleases() const;
    void clear();

  private:
    mutable std::mutex       d_mutex;
    std::vector<Publication> d_publications;
    int                      d_numReleases;
    std::function<void()>    d_releaseHook;
};

}  // namespace kofl
}  // namespace kvocrashmon

#endif
