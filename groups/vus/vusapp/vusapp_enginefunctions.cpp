#include <vusapp_enginefunctions.h>

#include <vusapp_performanceutil.h>

#include <zu3i_engine.h>
#include <zu3m_garbagecollectionscheduler.h>
#include <zu3u_outputstream.h>
#include <zu3u_profileutil.h>
#include <zuku_callutil.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kivl_log.h>

#include <v8-profiler.h>
#include <v8.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory_resource>
#include <string>

namespace vusapp {
namespace {

KIVL_LOG_SET_CATEGORY("VUSAPP.TERMINALAPPLICATION");

constexpr int k_FORCE_GC     = 3;
constexpr int k_JS_IDLE      = 2;

v8::Isolate *isolateOf(zukp::Engine *engine)
{
    if (zu3i::Engine *v8Engine = dynamic_cast<zu3i::Engine *>(engine)) {
        if (v8Engine->isolate()) {
            return v8Engine->isolate();
        }
    }
    return v8::Isolate::GetCurrent();
}

// The default platform's monotonic clock, in seconds (the time base of
// idle deadlines).
double monotonicSeconds()
{
    return std::chrono::duration<double>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool v8Notify(zukp::Engine *engine, int hintMs)
{
    v8::Isolate *isolate = isolateOf(engine);
    return isolate &&
           isolate->IdleNotificationDeadline(monotonicSeconds() + hintMs / 1000.0);
}

std::atomic<EngineFunctions::IdleNotifier> g_notifier{&v8Notify};

}  // close unnamed namespace

void EngineFunctions::forceGarbageCollection(zukp::Engine *engine)
{
    KIVL_LOGF_ERROR("Starting costly forced garbage-collection cycle!");
    {
        PerformanceUtil::GCTriggerKindScope scope(k_FORCE_GC);
        if (v8::Isolate *isolate = isolateOf(engine)) {
            isolate->LowMemoryNotification();
        }
        const IdleNotifier notify   = g_notifier.load();
        const double       deadline = monotonicSeconds() + k_FORCED_IDLE_SECONDS;
        for (int i = 0;
             i < k_MAX_FORCED_IDLE_NOTIFICATIONS && monotonicSeconds() < deadline;
             ++i) {
            if (notify(engine, k_DEFAULT_IDLE_HINT_MS)) {
                break;
            }
        }
        KIVL_LOGF_ERROR("Finished costly forced garbage-collection cycle!");
    }
}

bool EngineFunctions::idleNotification(zukp::Engine *engine, std::optional<int> hintMs)
{
    PerformanceUtil::GCTriggerKindScope scope(k_JS_IDLE);
    KIVL_LOGF_TRACE("Starting idle notification");
    const bool done = g_notifier.load()(engine, hintMs.value_or(k_DEFAULT_IDLE_HINT_MS));
    KIVL_LOGF_TRACE("Completed idle notification (%d)", done ? 1 : 0);
    return done;
}

EngineFunctions::IdleNotifier EngineFunctions::setIdleNotifier(IdleNotifier notifier)
{
    return g_notifier.exchange(notifier ? notifier : &v8Notify);
}

void EngineFunctions::serializeHeapSnapshot(zukp::Engine       *engine,
                                            kemd::ManagedDatum *result,
                                            std::string_view    path,
                                            std::string_view    title)
{
    result->adopt(kemd::Datum::createNull());
    v8::Isolate *isolate = isolateOf(engine);
    if (!isolate) {
        zuku::CallUtil::setUnspecifiedError(result, "No script engine");
        return;
    }
    v8::HandleScope scope(isolate);
    // This V8 names snapshots itself: the title is not kept with it.
    (void)title;
    const v8::HeapSnapshot *snapshot = isolate->GetHeapProfiler()->TakeHeapSnapshot();

    const std::string fileName(path);
    std::ofstream     file(fileName, std::ios::out | std::ios::trunc);
    if (!file.is_open()) {
        zuku::CallUtil::setUnspecifiedError(result, "Failed to open file");
        return;
    }
    if (snapshot) {
        zu3u::OutputStream output(&file);
        snapshot->Serialize(&output, v8::HeapSnapshot::kJSON);
    }
    file.close();
    if (!snapshot || file.fail()) {
        // A half-written snapshot is of no use to anyone: report and drop it.
        zuku::CallUtil::setUnspecifiedError(result, "Failed to write heap snapshot");
        std::remove(fileName.c_str());
    }
}

void EngineFunctions::deleteAllHeapSnapshots(zukp::Engine *engine)
{
    if (v8::Isolate *isolate = isolateOf(engine)) {
        isolate->GetHeapProfiler()->DeleteAllHeapSnapshots();
    }
}

void EngineFunctions::startCpuProfiler(std::string_view title)
{
    zu3u::ProfileUtil::startProfiling(title);
}

void EngineFunctions::stopCpuProfilerAsData(kemd::ManagedDatum *result,
                                            std::string_view    title,
                                            const kemd::Datum  &userData,
                                            bool                bottomUp)
{
    zu3u::ProfileUtil::stopProfiling(result, title, userData, bottomUp);
}

void EngineFunctions::stopCpuProfilerToFile(kemd::ManagedDatum *result,
                                            std::string_view    title,
                                            const kemd::Datum  &userData,
                                            bool                bottomUp,
                                            std::string_view    path)
{
    stopCpuProfilerAsData(result, title, userData, bottomUp);
    if (result->datum().type() == kemd::Datum::e_ERROR) {
        return;
    }
    std::pmr::string json(result->allocator());
    if (kemd::DatumJsonUtil::encodeToString(&json, result->datum()) != 0) {
        zuku::CallUtil::setUnspecifiedError(result, "Failed to stringify results to JSON");
        return;
    }
    result->adopt(kemd::Datum::createNull());
    const std::string fileName(path);
    std::ofstream     file(fileName, std::ios::out | std::ios::trunc);
    if (!file.is_open()) {
        zuku::CallUtil::setUnspecifiedError(result, "Failed to open profile file for writing");
        return;
    }
    file << json;
    file.flush();
    if (file.fail()) {
        zuku::CallUtil::setUnspecifiedError(result, "Failed to write profile data");
        file.close();
        std::remove(fileName.c_str());
    }
}

}  // namespace vusapp
