/*
 * Groups CPU profiles under one name and appends each finished one to a file as a line of JSON.
 * Whether the collection is open is read from the stream buffer, and the script methods test that
 * before anything else. startProfiler files a key and a name in d_profilers; stopProfiler takes
 * the entry out, ends the profile through zu3u::ProfileUtil and writes the result. Titles are
 * rebuilt from d_name at each use, so the name must stay fixed while profiles run: open refuses a
 * second call, and close discards running profiles first.
 */
#include <zu3a_profilercollection.h>

#include <zu3u_profileutil.h>

#include <zuki_factoryutil.h>
#include <zukt_blueprint.h>
#include <zukt_errorcode.h>
#include <zuku_jsonutil.h>
#include <zuku_typenameutil.h>

#include <mefma_taggedallocatorutil.h>

#include <kemd_manageddatum.h>
#include <kems_filesystemutil.h>
#include <kyrma_defaultallocator.h>

#include <string>

namespace zu3a {

namespace {

// Puts the error into `result`, which owns its memory, and returns the datum now held there. The
// script methods leave `result` untouched when they succeed.
kemd::Datum fail(kemd::ManagedDatum *result, std::string_view message)
{
    result->adopt(kemd::Datum::createError(
        zukt::ErrorCode::e_UNSPECIFIED_ERROR, message, result->allocator()));
    return result->datum();
}

kyrma::Allocator *tagged(kyrma::Allocator *allocator, const char *tag)
{
    return mefma::TaggedAllocatorUtil::allocatorFor(
        kyrma::DefaultAllocator::orDefault(allocator), tag);
}

}  // close unnamed namespace

// The buffer begins without a descriptor, so a new collection is closed. d_stream keeps the
// address of d_streamBuf, which is declared before it and therefore outlives it.
ProfilerCollection::ProfilerCollection(zukp::Engine     *engine,
                                       kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_streamBuf(kems::FilesystemUtil::k_INVALID_FD, true, true, false,
              tagged(basicAllocator, "d_streamBuf"))
, d_stream(&d_streamBuf)
, d_profilers(tagged(basicAllocator, "d_profilers"))
, d_name(allocator())
, d_nextKey(0)
{
}

ProfilerCollection::~ProfilerCollection()
{
    // Has to run in the destructor body, while d_profilers and d_name still exist to build the
    // titles from.
    stopAllDiscarding();
    d_streamBuf.release();
}

std::string ProfilerCollection::profileTitle(
                                          std::string_view profilerName) const
{
    std::string title(d_name);
    title += ':';
    title += profilerName;
    return title;
}

void ProfilerCollection::stopAllDiscarding()
{
    for (const auto &entry : d_profilers) {
        zu3u::ProfileUtil::discardProfiling(profileTitle(entry.second));
    }
    d_profilers.clear();
}

kemd::Datum ProfilerCollection::open(kemd::ManagedDatum *result,
                                     std::string_view    name,
                                     bool,
                                     std::string_view    path)
{
    if (isOpen()) {
        return fail(result, "ProfilerCollection already open");
    }
    if (kems::FilesystemUtil::exists(path)) {
        return fail(result, "File already exists at path");
    }
    d_name.assign(name);
    // Create-only also closes the gap after the existence test; the path's
    // UTF-8 validity is checked by the file-system utility.
    kems::FilesystemUtil::FileDescriptor fd = kems::FilesystemUtil::open(
        path, kems::FilesystemUtil::e_CREATE,
        kems::FilesystemUtil::e_WRITE_ONLY);
    if (fd == kems::FilesystemUtil::k_INVALID_FD) {
        return fail(result, "Failed to create file");
    }
    d_streamBuf.reset(fd, true, true, false);  // text mode: CR LF lines
    // Error bits left by writes to an earlier file would otherwise stay set, and the stream would
    // drop the lines meant for the new one.
    d_stream.clear();
    return kemd::Datum::createNull();
}

kemd::Datum ProfilerCollection::close(kemd::ManagedDatum *result)
{
    if (!isOpen()) {
        return fail(result, "ProfilerCollection not open");
    }
    // Discarded profiles give no lines, so "{}" is the last one. The flush comes before the buffer
    // gives up its descriptor.
    stopAllDiscarding();
    d_stream << "{}\n";
    d_stream.flush();
    d_streamBuf.release();
    return kemd::Datum::createNull();
}

kemd::Datum ProfilerCollection::startProfiler(kemd::ManagedDatum *result,
                                              std::string_view profilerName)
{
    if (!isOpen()) {
        return fail(result, "ProfilerCollection not open");
    }
    // The map is ordered by key, so finding a name takes a scan. It comes before the start, so a
    // refused call starts no profile and uses up no key.
    for (const auto &entry : d_profilers) {
        if (entry.second == profilerName) {
            return fail(result, "ProfilerCollection has already started a "
                                "profiler  with the specified name");
        }
    }
    zu3u::ProfileUtil::startProfiling(profileTitle(profilerName));
    d_profilers.emplace(d_nextKey, profilerName);
    // The entry and the caller get the same key, since the increment takes effect afterwards: the
    // first profiler gets 0, the next 1.
    return kemd::Datum::createInteger(d_nextKey++);
}

kemd::Datum ProfilerCollection::stopProfiler(kemd::ManagedDatum *result,
                                             int                 key,
                                             const kemd::Datum  &userData)
{
    if (!isOpen()) {
        return fail(result, "ProfilerCollection not open");
    }
    auto found = d_profilers.find(key);
    if (found == d_profilers.end()) {
        return fail(result, "Profiler key not found");
    }
    // The title is built before the erase, which destroys the name it is made from. Erasing before
    // the record is made frees the key and the name even when serialization fails below.
    std::string title = profileTitle(found->second);
    d_profilers.erase(found);

    // Kept apart from `result`, so the profile's memory is given back when this call ends and
    // `result` stays free for an error.
    kemd::ManagedDatum profile(allocator());
    zu3u::ProfileUtil::stopProfiling(&profile, title, userData, false);

    // The record is made in memory first, so that a value the writer
    // cannot express leaves nothing of itself in the file (a partly
    // written record could already have been flushed).
    std::pmr::string json(allocator());
    int              rc = zuku::JsonUtil::toJsonString(&json, profile.datum());
    if (rc != 0) {
        return fail(result, "Could not serialize json data: error = " +
                                std::to_string(rc));
    }
    d_stream << json << '\n';
    // Flushing after each record means that a later close without "{}" loses no finished profile.
    d_stream.flush();
    return kemd::Datum::createNull();
}

// Leaves the collection closed and its map empty, so a destructor that runs afterwards has no
// profile left to discard.
void ProfilerCollection::scriptObjectCollected()
{
    stopAllDiscarding();
    d_streamBuf.release();
}

void ProfilerCollection::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("ProfilerCollection");
    blueprint->addMethod("open", bindMethod(&ProfilerCollection::open));
    blueprint->addMethod("close", bindMethod(&ProfilerCollection::close));
    blueprint->addMethod("startProfiler",
                         bindMethod(&ProfilerCollection::startProfiler));
    blueprint->addMethod("stopProfiler",
                         bindMethod(&ProfilerCollection::stopProfiler));
}

// `allocator` supplies the object's storage and, as a constructor argument, that of its members;
// the call context and the script arguments go unused.
kyrma::ManagedPtr<zukp::GarbageCollectable> ProfilerCollection::create(
                                            zukt::CallContext *,
                                            const zukt::CallArgs &,
                                            zukp::Engine         *engine,
                                            kyrma::Allocator     *allocator)
{
    return kyrma::ManagedPtrUtil::make<ProfilerCollection>(allocator, engine,
                                                            allocator);
}

zukp::ScriptObject *ProfilerCollection::constructor(zukp::Engine     *engine,
                                                    kyrma::Allocator *allocator)
{
    return zuki::FactoryUtil::createConstructor(
        engine, &ProfilerCollection::create, &ProfilerCollection::blueprint,
        zuku::TypeNameUtil::name<ProfilerCollection>(), allocator);
}

}  // namespace zu3a
