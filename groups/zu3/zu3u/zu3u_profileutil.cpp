#include <zu3u_profileutil.h>

#include <zu3u_profiletree.h>

#include <zukt_callcontext.h>
#include <zukt_errorcode.h>
#include <zuku_callutil.h>

#include <kemd_datum.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <v8-isolate.h>
#include <v8-local-handle.h>
#include <v8-primitive.h>
#include <v8-profiler.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zu3u {

namespace {

const char k_NOT_RUNNING[] = "JavaScript CPU profiler not running";

// The CPU profiler of one isolate and the profiles stopped since the count
// of running profiles was last 0.
struct IsolateProfiler {
    v8::Isolate                   *isolate;
    v8::CpuProfiler               *profiler;
    std::vector<v8::CpuProfile *>  stopped;
    std::vector<std::string>       running;  // titles, this isolate's share
};

// Guards `g_profilers` and `g_running`.  Recursive: a V8 call made under
// it may collect garbage, and a native object disposed then (a profiler
// collection whose wrapper died) discards its profiles on the same thread.
std::recursive_mutex          g_lock;
std::vector<IsolateProfiler> *g_profilers = new std::vector<IsolateProfiler>;
int                           g_running   = 0;  // under `g_lock`
std::atomic<int>              g_nextUid(1);

// The profiler record of `isolate`, made on first use.  Lock held.
IsolateProfiler &profilerOf(v8::Isolate *isolate)
{
    for (IsolateProfiler &record : *g_profilers) {
        if (record.isolate == isolate) {
            return record;
        }
    }
    v8::CpuProfiler *profiler = v8::CpuProfiler::New(isolate);
    profiler->SetSamplingInterval(ProfileUtil::k_SAMPLING_INTERVAL_US);
    g_profilers->push_back(IsolateProfiler{isolate, profiler, {}, {}});
    return g_profilers->back();
}

v8::Local<v8::String> v8Title(v8::Isolate *isolate, std::string_view title)
{
    return v8::String::NewFromUtf8(isolate, title.data(),
                                   v8::NewStringType::kNormal,
                                   static_cast<int>(title.size()))
        .ToLocalChecked();
}

// Stops `title` on the current isolate: the profile (kept until the count
// falls to 0, then deleted with the others; the caller reads it before
// that happens), or null.  `*lastOne` tells whether the count fell to 0.
v8::CpuProfile *stop(std::string_view title, bool *lastOne)
{
    *lastOne             = false;
    v8::Isolate *isolate = v8::Isolate::GetCurrent();
    if (!isolate) {
        return nullptr;
    }
    v8::HandleScope       scope(isolate);
    v8::Local<v8::String> name = v8Title(isolate, title);
    std::lock_guard       guard(g_lock);
    IsolateProfiler      &record  = profilerOf(isolate);
    v8::CpuProfile       *profile = record.profiler->StopProfiling(name);
    if (!profile) {
        return nullptr;
    }
    record.stopped.push_back(profile);
    auto title_it = std::find(record.running.begin(), record.running.end(),
                              title);
    if (title_it != record.running.end()) {
        record.running.erase(title_it);
        --g_running;
    }
    *lastOne = g_running == 0;
    return profile;
}

// Deletes the stopped profiles of the current isolate (the count is 0).
void deleteStopped()
{
    v8::Isolate    *isolate = v8::Isolate::GetCurrent();
    std::lock_guard guard(g_lock);
    for (IsolateProfiler &record : *g_profilers) {
        if (record.isolate == isolate) {
            for (v8::CpuProfile *profile : record.stopped) {
                profile->Delete();
            }
            record.stopped.clear();
        }
    }
}

void readNode(const v8::CpuProfileNode *node, ProfileTree::Node *into)
{
    const char *name   = node->GetFunctionNameStr();
    const char *script = node->GetScriptResourceNameStr();
    into->functionName = name ? name : "";
    into->url          = script ? script : "";
    into->lineNumber   = node->GetLineNumber();
    into->selfSamples  = node->GetHitCount();
    for (int i = 0; i < node->GetChildrenCount(); ++i) {
        auto child = std::make_unique<ProfileTree::Node>();
        readNode(node->GetChild(i), child.get());
        into->children.push_back(std::move(child));
    }
}

kemd::Datum profileValue(v8::CpuProfile    *profile,
                         std::string_view   title,
                         const kemd::Datum &userData,
                         bool               bottomUp,
                         kyrma::Allocator  *allocator)
{
    ProfileTree::Node topDown;
    readNode(profile->GetTopDownRoot(), &topDown);
    ProfileTree::computeTotals(&topDown);
    std::unique_ptr<ProfileTree::Node> inverted;
    if (bottomUp) {
        inverted = ProfileTree::invert(topDown);
    }
    double perSample = ProfileUtil::k_SAMPLING_INTERVAL_US / 1000.0;

    kemd::Datum head = ProfileTree::toDatum(bottomUp ? *inverted : topDown,
                                            perSample, allocator);
    kemd::DatumMapOwningKeysBuilder map(7, 64, allocator);
    map.pushBack("majorVersion", kemd::Datum::createInteger(3));
    map.pushBack("minorVersion", kemd::Datum::createInteger(16));
    map.pushBack("rootType", kemd::Datum::createStringRef(
                                 bottomUp ? "bottomUp" : "topDown", allocator));
    map.pushBack("userData", kemd::Datum::clone(userData, allocator));
    map.pushBack("title", kemd::Datum::copyString(title, allocator));
    map.pushBack("uid", kemd::Datum::createInteger(g_nextUid++));
    map.pushBack("head", head);
    return map.commit();
}

}  // close unnamed namespace

void ProfileUtil::startProfiling(std::string_view title)
{
    v8::Isolate *isolate = v8::Isolate::GetCurrent();
    if (!isolate) {
        return;
    }
    v8::HandleScope          scope(isolate);
    v8::Local<v8::String>    name = v8Title(isolate, title);
    std::lock_guard          guard(g_lock);
    IsolateProfiler         &record = profilerOf(isolate);
    v8::CpuProfilingStatus   status = record.profiler->StartProfiling(name);
    // A title that already runs records nothing new: counting it would keep
    // the count above 0 for ever and the stopped profiles with it.
    if (status == v8::CpuProfilingStatus::kStarted) {
        record.running.emplace_back(title);
        ++g_running;
    }
}

kemd::Datum ProfileUtil::stopProfiling(zukt::CallContext *context,
                                       std::string_view   title,
                                       const kemd::Datum &userData,
                                       bool               bottomUp)
{
    bool            lastOne = false;
    v8::CpuProfile *profile = stop(title, &lastOne);
    if (!profile) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, k_NOT_RUNNING);
        return kemd::Datum::createNull();
    }
    kemd::Datum value = profileValue(profile, title, userData, bottomUp,
                                     context->allocator());
    if (lastOne) {
        deleteStopped();
    }
    return value;
}

kemd::Datum ProfileUtil::stopProfiling(kemd::ManagedDatum *result,
                                       std::string_view    title,
                                       const kemd::Datum  &userData,
                                       bool                bottomUp)
{
    kemma::LocalSequentialAllocator<1024> arena;
    zukt::CallContext                     context(&arena);
    kemd::Datum value = stopProfiling(&context, title, userData, bottomUp);
    zuku::CallUtil::takeResult(&context, value, result);
    return result->datum();
}

void ProfileUtil::discardProfiling(std::string_view title)
{
    bool lastOne = false;
    if (stop(title, &lastOne) && lastOne) {
        deleteStopped();
    }
}

int ProfileUtil::numRunningProfiles()
{
    std::lock_guard guard(g_lock);
    return g_running;
}

void ProfileUtil::releaseIsolateData(v8::Isolate *isolate)
{
    std::lock_guard guard(g_lock);
    auto found = std::find_if(g_profilers->begin(), g_profilers->end(),
                              [isolate](const IsolateProfiler &record) {
                                  return record.isolate == isolate;
                              });
    if (found == g_profilers->end()) {
        return;
    }
    // Profiles still running are stopped first: this V8's sampling thread
    // may otherwise still add to a profile of the disposed profiler.
    v8::HandleScope          scope(isolate);
    std::vector<std::string> titles;
    titles.swap(found->running);
    g_running -= int(titles.size());
    for (const std::string &title : titles) {
        if (v8::CpuProfile *profile =
                found->profiler->StopProfiling(v8Title(isolate, title))) {
            found->stopped.push_back(profile);
        }
    }
    for (v8::CpuProfile *profile : found->stopped) {
        profile->Delete();
    }
    found->profiler->Dispose();
    g_profilers->erase(found);
}

}  // namespace zu3u
