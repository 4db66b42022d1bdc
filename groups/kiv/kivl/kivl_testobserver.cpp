/*
 * Stores a copy of each published record's main fields and its context, and optionally the record
 * handle, for tests to query later. One mutex guards the publications, the handles and the release
 * count, so publishing threads and a reading test can overlap.
 */
#include <kivl_testobserver.h>

#include <kivl_record.h>

kivl_TestObserver::kivl_TestObserver(bool keepHandles)
: d_keepHandles(keepHandles)
, d_numReleaseRecordsCalls(0)
{
}

kivl_TestObserver::~kivl_TestObserver()
{
    // Runs while the mutex and the vectors still exist, as members are destroyed only after this
    // body.
    detachFromHolders();
}

void kivl_TestObserver::publish(const kivl_RecordHandle &record,
                                const kivl_Context      &context)
{
    const kivl_RecordAttributes &fields = record->fixedFields();
    // The texts are copied into strings, so the entry does not depend on the record afterwards;
    // this happens before locking to keep the locked part short.
    Publication publication{std::string(fields.category()),
                            fields.severity(),
                            std::string(fields.message()),
                            std::string(fields.fileName()),
                            fields.lineNumber(),
                            context};
    std::lock_guard<std::mutex> guard(d_mutex);
    d_publications.push_back(std::move(publication));
    if (d_keepHandles) {
        d_handles.push_back(record);
    }
}

void kivl_TestObserver::releaseRecords()
{
    std::lock_guard<std::mutex> guard(d_mutex);
    d_handles.clear();
    ++d_numReleaseRecordsCalls;
}

std::vector<kivl_TestObserver::Publication>
kivl_TestObserver::publications() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    // The copy is made before the guard is released.
    return d_publications;
}

kivl_TestObserver::Publication kivl_TestObserver::publication(int index) const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    // An index out of range throws std::out_of_range, and so does a negative one, which converts
    // to a huge unsigned value.
    return d_publications.at(index);
}

int kivl_TestObserver::numPublications() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return static_cast<int>(d_publications.size());
}

std::vector<std::string> kivl_TestObserver::messages() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    std::vector<std::string> result;
    for (const Publication &publication : d_publications) {
        result.push_back(publication.message);
    }
    return result;
}

int kivl_TestObserver::numReleaseRecordsCalls() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_numReleaseRecordsCalls;
}

int kivl_TestObserver::numKeptHandles() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return static_cast<int>(d_handles.size());
}

void kivl_TestObserver::clear()
{
    std::lock_guard<std::mutex> guard(d_mutex);
    d_publications.clear();
}
