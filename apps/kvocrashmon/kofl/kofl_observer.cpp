/*
 * Supplies the default publish chain: the shared form dereferences its pointer, which must not be
 * null, and dispatches virtually to the by-reference form, which asserts unless overridden.
 */
#include <kvocrashmon/kofl/kofl_observer.h>

#include <kvocrashmon/kyrs/kyrs_assert.h>

namespace kvocrashmon {
namespace kofl {

Observer::~Observer() = default;

void Observer::publish(const std::shared_ptr<const Record> &record, const Context &context)
{
    publish(*record, context);
}

void Observer::publish(const Record &, const Context &)
{
    KVOCRASHMON_ASSERT_INVOKE("false");
}

void Observer::releaseRecords()
{
}

}  // namespace kofl
}  // namespace kvocrashmon
