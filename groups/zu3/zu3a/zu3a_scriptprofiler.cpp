/*
 * Maps integer keys to titled profiles of the engine. Starting records a key in d_runningKeys, and
 * stopping or destruction takes it out again, so the set holds just the keys this instance still
 * has to end. The engine calls rebuild the title from the key through profileTitle, which must
 * therefore give the same string for the same key throughout.
 */
#include <zu3a_scriptprofiler.h>

#include <zu3u_profileutil.h>

#include <zukt_errorcode.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_defaultallocator.h>

#include <atomic>

namespace zu3a {

namespace {

std::atomic<int> g_instances(0);

}  // close unnamed namespace

ScriptProfiler::ScriptProfiler(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_instanceId(g_instances++)
, d_nextKey(0)
, d_runningKeys(d_allocator_p)
{
}

ScriptProfiler::~ScriptProfiler()
{
    // Fetching the first key anew on each pass avoids using the iterator that erase has
    // invalidated.
    while (!d_runningKeys.empty()) {
        int key = *d_runningKeys.begin();
        zu3u::ProfileUtil::discardProfiling(profileTitle(key));
        d_runningKeys.erase(d_runningKeys.begin());
    }
}

std::string ScriptProfiler::profileTitle(int key) const
{
    return "zu3a::ScriptProfiler:" + std::to_string(d_instanceId) + ":" +
           std::to_string(key);
}

kemd::Datum ScriptProfiler::startProfiling(kemd::ManagedDatum *)
{
    int key = d_nextKey++;
    zu3u::ProfileUtil::startProfiling(profileTitle(key));
    d_runningKeys.insert(key);
    return kemd::Datum::createInteger(key);
}

kemd::Datum ScriptProfiler::stopProfiling(kemd::ManagedDatum *result,
                                          int                 key,
                                          const kemd::Datum  &userData)
{
    result->clear();
    auto found = d_runningKeys.find(key);
    if (found == d_runningKeys.end()) {
        result->adopt(kemd::Datum::createError(
            zukt::ErrorCode::e_UNSPECIFIED_ERROR,
            "script profile key not found", result->allocator()));
        return result->datum();
    }
    // An engine error also arrives in result, so the key is erased below without asking how the
    // call went.
    zu3u::ProfileUtil::stopProfiling(result, profileTitle(key), userData,
                                     false);
    d_runningKeys.erase(found);
    return result->datum();
}

}  // namespace zu3a
