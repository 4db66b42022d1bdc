/*
 * Collects copies of published records under one mutex, so that a test can inspect them while
 * other threads publish. The accessors return copies as well, which stay valid after `clear` or
 * further publishing.
 */
#include <kvocrashmon/kofl/kofl_testobserver.h>

#include <kvocrashmon/kofl/kofl_record.h>
#include <kvocrashmon/kofl/kofl_severity.h>

namespace kvocrashmon {
namespace kofl {

TestObserver::TestObserver()
: d_numReleases(0)
{
}

TestObserver::~TestObserver() = default;

void TestObserver::publish(const std::shared_ptr<const Record> &record, const Context &context)
{
    // The strings are copied before the lock is taken, which keeps the locked part short; the
    // entry owns its text and does not depend on the record living on or staying unchanged.
    Publication publication = {record->category(),
                               record->severity(),
                               std::string(record->messageText()),
                               record->fileName(),
                               record->lineNumber(),
                               context};
    std::lock_guard<std::mutex> guard(d_mutex);
    d_publications.push_back(std::move(publication));
}

void TestObserver::releaseRecords()
{
    // The hook is copied under the lock and called after it is released. Called under the lock, a
    // hook that used an accessor such as `numReleases` would lock the non-recursive mutex twice.
    // The count is raised first, so the hook already sees this call included.
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        ++d_numReleases;
        hook = d_releaseHook;
    }
    if (hook) {
        hook();
    }
}

void TestObserver::setReleaseHook(const std::function<void()> &hook)
{
    std::lock_guard<std::mutex> guard(d_mutex);
    d_releaseHook = hook;
}

int TestObserver::numPublications() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return int(d_publications.size());
}

TestObserver::Publication TestObserver::publication(int index) const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    // `at` throws std::out_of_range for an index past the end, and for a negative one too, since
    // the conversion makes it huge.
    return d_publications.at(std::size_t(index));
}

std::vector<std::string> TestObserver::lines() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    std::vector<std::string>    result;
    for (const Publication &publication : d_publications) {
        result.push_back(publication.d_category + " " + Severity::toAscii(publication.d_severity) + " "
                         + publication.d_message);
    }
    return result;
}

int TestObserver::numReleases() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_numReleases;
}

void TestObserver::clear()
{
    std::lock_guard<std::mutex> guard(d_mutex);
    // The release hook is left in place and goes on being called.
    d_publications.clear();
    d_numReleases = 0;
}

}  // namespace kofl
}  // namespace kvocrashmon
