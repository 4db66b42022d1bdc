#ifndef INCLUDED_KVOCRASHMON_PVUM_KIVLPRAMOLOGGER
#define INCLUDED_KVOCRASHMON_PVUM_KIVLPRAMOLOGGER

// The observer slot for an outside monitoring service of the Pramo kind.
// What such a service is sent is not part of this system: the observer
// holds the sink it is given (one reference, released at destruction; the
// logging set-up never gives one), its application name and an optional
// filter, and discards every record.
//
// Thread safety: no mutable state; publish from any thread.
//
//   auto pramo = std::make_shared<kvocrashmon::pvum::KivlPramoLogger>(nullptr, "app");
//   root->registerObserver("pramo", pramo);

#include <kvocrashmon/kofl/kofl_observer.h>
#include <kvocrashmon/pvum/pvum_logservicesink.h>

#include <functional>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma { class Allocator; }

namespace kvocrashmon {
namespace pvum {

class KivlPramoLogger : public kofl::Observer {
  public:
    typedef std::function<bool(const std::shared_ptr<const kofl::Record> &, const kofl::Context &)> Filter;

    KivlPramoLogger(LogServiceSink   *sink,
                    std::string_view  applicationName,
                    kyrma::Allocator *basicAllocator = nullptr);
    KivlPramoLogger(const KivlPramoLogger &) = delete;
    KivlPramoLogger &operator=(const KivlPramoLogger &) = delete;
    ~KivlPramoLogger() override;

    void setFilter(const Filter &filter);

    // Discards `record`.
    void publish(const std::shared_ptr<const kofl::Record> &record, const kofl::Context &context) override;
    using kofl::Observer::publish;

    void releaseRecords() override;

    const char *applicationName() const { return d_applicationName.c_str(); }

  private:
    LogServiceSinkReference d_sink;
    std::pmr::string d_applicationName;
    Filter           d_filter;
};

}  // namespace pvum
}  // namespace kvocrashmon

#endif
