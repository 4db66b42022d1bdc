#ifndef INCLUDED_KIVL_TESTOBSERVER
#define INCLUDED_KIVL_TESTOBSERVER

// An observer for tests: it records a copy of what it is given (category,
// severity, message, source position, context) for the test to inspect, and
// can keep the record handles themselves until `releaseRecords`.  Any
// component's test can install it as (or register it with) the root
// observer and check what the component logged.
//
// Thread safety: `publish` and the accessors from any thread (one mutex).
//
//   kivl_TestObserver observer;
//   kivl_LoggerManager manager(&observer, kivl_LoggerManagerConfiguration());
//   ...;  EXPECT_EQ("disk full", observer.publication(0).message);

#include <kivl_context.h>
#include <kivl_observer.h>

#include <mutex>
#include <string>
#include <vector>

class kivl_TestObserver : public kivl_Observer {
  public:
    // What one `publish` call carried.
    struct Publication {
        std::string  category;
        int          severity;
        std::string  message;
        std::string  fileName;
        int          lineNumber;
        kivl_Context context;
    };

    // Records copies only; with `keepHandles`, also keeps every handle.
    explicit kivl_TestObserver(bool keepHandles = false);
    ~kivl_TestObserver() override;

    void publish(const kivl_RecordHandle &record,
                 const kivl_Context      &context) override;
    using kivl_Observer::publish;

    // Drops the kept handles and counts the call.
    void releaseRecords() override;

    // Copies of the publications so far, in order.
    std::vector<Publication> publications() const;
    Publication publication(int index) const;
    int numPublications() const;

    // The messages published so far, in order.
    std::vector<std::string> messages() const;

    int numReleaseRecordsCalls() const;
    int numKeptHandles() const;

    // Forgets the publications (not the handles).
    void clear();

  private:
    mutable std::mutex             d_mutex;
    bool                           d_keepHandles;
    std::vector<Publication>       d_publications;
    std::vector<kivl_RecordHandle> d_handles;
    int                            d_numReleaseRecordsCalls;
};

#endif
