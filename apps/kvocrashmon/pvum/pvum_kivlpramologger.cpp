/*
 * Takes part in logging as an observer but drops what it is given: `publish` keeps no reference to
 * a record, so `releaseRecords` has nothing to give up.
 */
#include <kvocrashmon/pvum/pvum_kivlpramologger.h>

#include <kvocrashmon/pvum/pvum_logservicesink.h>

#include <kyrma_defaultallocator.h>

namespace kvocrashmon {
namespace pvum {

// The name is copied, so the caller's view need only last through this call.
KivlPramoLogger::KivlPramoLogger(LogServiceSink   *sink,
                                 std::string_view  applicationName,
                                 kyrma::Allocator *basicAllocator)
: d_sink(sink)
, d_applicationName(applicationName, kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

KivlPramoLogger::~KivlPramoLogger() = default;

void KivlPramoLogger::setFilter(const Filter &filter)
{
    d_filter = filter;
}

void KivlPramoLogger::publish(const std::shared_ptr<const kofl::Record> &, const kofl::Context &)
{
}

void KivlPramoLogger::releaseRecords()
{
}

}  // namespace pvum
}  // namespace kvocrashmon
