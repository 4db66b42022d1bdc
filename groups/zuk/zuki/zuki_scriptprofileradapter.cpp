#include <zuki_scriptprofileradapter.h>

#include <zukp_scriptprofiler.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>
#include <zukt_scriptvalue.h>
#include <zuku_datumutil.h>
#include <zuku_jsonutil.h>

#include <kemma_localsequentialallocator.h>
#include <kems_filesystemutil.h>

#include <ostream>
#include <sstream>
#include <string>

namespace zuki {

ScriptProfilerAdapter::ScriptProfilerAdapter(
                                   zukp::Engine              *engine,
                                   zukp::DisposablesRegistry *registry,
                                   zukp::ScriptProfiler      *profiler,
                                   kyrma::Allocator          *basicAllocator)
: AdaptedObject(engine, registry, basicAllocator)
, d_profiler_p(profiler)
, d_streamBuf(kems::FilesystemUtil::k_INVALID_FD, true, true, false,
              allocator())
, d_userData(allocator())
{
}

ScriptProfilerAdapter::~ScriptProfilerAdapter() = default;

kemd::Datum ScriptProfilerAdapter::start(zukt::CallContext *context,
                                         const kemd::Datum &userData)
{
    if (!d_profiler_p) {
        context->setDisposedError();
        return kemd::Datum::createNull();
    }
    kemd::Datum key = d_profiler_p->startProfiling(context);
    if (context->hasError()) {
        return kemd::Datum::createNull();
    }
    // Undefined is kept as null: the JSON text leaves undefined members
    // out, and the written profile is to carry null for "no user data".
    kemd::ManagedDatum copy(allocator());
    copy.adopt(zukt::ScriptValue::isUndefined(userData)
                   ? kemd::Datum::createNull()
                   : kemd::Datum::clone(userData, allocator()));
    d_userData.erase(key.theInteger());
    d_userData.emplace(key.theInteger(), std::move(copy));
    return key;
}

void ScriptProfilerAdapter::stop(zukt::CallContext *context, int key)
{
    if (!d_profiler_p) {
        context->setDisposedError();
        return;
    }
    auto found = d_userData.find(key);
    if (found == d_userData.end()) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                          "Profile key " + std::to_string(key) +
                              " is not valid");
        return;
    }
    kemd::Datum profile =
        d_profiler_p->stopProfiling(context, key, found->second.datum());
    if (!context->hasError() && d_streamBuf.isOpened()) {
        // The entry (and what it keeps alive) stays until the user data
        // was read for the JSON text.
        std::pmr::string json(context->allocator());
        int              rc = zuku::JsonUtil::toJsonString(&json, profile);
        if (rc != 0) {
            context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                              "Failed to serialize JSON results, err = " +
                                  std::to_string(rc));
        }
        else {
            std::ostream stream(&d_streamBuf);
            stream << json << '\n';
            stream.flush();
        }
    }
    kemd::Datum::destroy(profile, context->allocator());
    d_userData.erase(key);
}

void ScriptProfilerAdapter::setFilepath(zukt::CallContext *context,
                                        std::string_view   path)
{
    closeFile();
    // The path's UTF-8 validity is checked by the file-system utility.
    kems::FilesystemUtil::FileDescriptor fd = kems::FilesystemUtil::open(
        path, kems::FilesystemUtil::e_OPEN_OR_CREATE,
        kems::FilesystemUtil::e_APPEND_ONLY, kems::FilesystemUtil::e_KEEP);
    if (fd == kems::FilesystemUtil::k_INVALID_FD) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                          "Failed to open file with path " + std::string(path));
        return;
    }
    d_streamBuf.reset(fd, true, true, false);  // text mode: CR LF lines
}

void ScriptProfilerAdapter::closeFile()
{
    if (d_streamBuf.isOpened()) {
        d_streamBuf.release();  // flushes, then closes
    }
}

void ScriptProfilerAdapter::dispose()
{
    if (!d_profiler_p) {
        return;
    }
    {
        // Contexts of the adapter's own, their errors dropped, over one
        // stack arena that takes them along.  A fresh context per profile:
        // an error left by one stop must not keep the next from being
        // written.
        kemma::LocalSequentialAllocator<2048> arena;
        while (!d_userData.empty()) {
            int               key = d_userData.begin()->first;
            zukt::CallContext context(&arena);
            stop(&context, key);
            d_userData.erase(key);
        }
    }
    closeFile();
    d_profiler_p = nullptr;
    AdaptedObject::dispose();
}

void ScriptProfilerAdapter::getReferences(
                              std::pmr::vector<zukp::ScriptObject *> *objects)
{
    for (const auto &entry : d_userData) {
        zuku::DatumUtil::collectScriptObjects(objects, entry.second.datum());
    }
}

void ScriptProfilerAdapter::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("ScriptProfilerAdapter");
    blueprint->addMethod("start", bindMethod(&ScriptProfilerAdapter::start));
    blueprint->addMethod("stop", bindMethod(&ScriptProfilerAdapter::stop));
    blueprint->addMethod("setFilepath",
                         bindMethod(&ScriptProfilerAdapter::setFilepath));
    blueprint->addMethod("closeFile",
                         bindMethod(&ScriptProfilerAdapter::closeFile));
}

}  // namespace zuki
