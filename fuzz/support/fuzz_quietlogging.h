#ifndef INCLUDED_FUZZ_QUIETLOGGING
#define INCLUDED_FUZZ_QUIETLOGGING

// Keeps the error records of the code under test off the fuzzer's output:
// refused input is logged, and printing every record would bury the
// fuzzer's own report and slow it down to a crawl.  The logger starts on
// the first call (a harness sets up nothing at start-up) and stays for the
// rest of the run.
//
//   extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
//   {
//       fuzz_quietlogging::start();
//       ...

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_observer.h>

namespace fuzz_quietlogging {

// Drops every record.
class QuietObserver : public kivl_Observer {
  public:
    void publish(const kivl_RecordHandle &, const kivl_Context &) override {}
    using kivl_Observer::publish;
};

// Installs the quiet observer as the process's logger on the first call;
// later calls find it in place.
inline void start()
{
    static QuietObserver                   observer;
    static kivl_LoggerManagerConfiguration configuration;
    static kivl_LoggerManager              manager(&observer, configuration);
}

}  // namespace fuzz_quietlogging

#endif
