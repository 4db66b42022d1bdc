/*
 * Plays a loader whose outcome is scripted by the test. The outcome is stored under the mutex and
 * read when an answer is given, not when the request arrives, so a parked request gets whatever
 * was set last. loadBundle notes the question, runs the hook and then answers, refuses or parks
 * the request according to the mode. A parked request leaves the catalog through completeAll or
 * cancelRequest, whichever removes it first. Callbacks and the hook run with the mutex released,
 * since they may call back into this loader.
 */
#include <hlzi_testbundleloader.h>

#include <hlzi_memorybundle.h>

#include <hlzt_bundledescriptor.h>

#include <kyrma_sharedptrutil.h>

#include <utility>

namespace hlzi {

// A bundle is made at once, so that a success has something to deliver even if setAnswer is never
// called.
TestBundleLoader::TestBundleLoader(Mode mode)
: d_mode(mode)
, d_status(0)
, d_bundle(std::make_shared<MemoryBundle>())
, d_origin("test")
{
}

TestBundleLoader::~TestBundleLoader()
{
    // Threads of e_OWN_THREAD answers use this object, and destroying a std::thread that is still
    // joinable ends the program.
    joinThreads();
}

void TestBundleLoader::setAnswer(int                           status,
                                 std::string_view              message,
                                 std::shared_ptr<hlzp::Bundle> bundle,
                                 std::string_view              version,
                                 std::string_view              origin)
{
    std::lock_guard<std::mutex> guard(d_mutex);
    d_status  = status;
    d_message = message;
    // Null leaves the present bundle in place, so a later success still has one to share.
    if (bundle) {
        d_bundle = std::move(bundle);
    }
    d_version = version;
    d_origin  = origin;
}

void TestBundleLoader::setOnLoad(std::function<void()> hook)
{
    std::lock_guard<std::mutex> guard(d_mutex);
    d_onLoad = std::move(hook);
}

void TestBundleLoader::setIgnoreCancel(bool ignore)
{
    std::lock_guard<std::mutex> guard(d_mutex);
    d_ignoreCancel = ignore;
}

// Tests keep ownership of their loaders, on the stack or in a unique_ptr, so the returned pointer
// must not delete this object.
kyrma::ManagedPtr<hlzp::BundleLoader> TestBundleLoader::lend()
{
    return kyrma::ManagedPtr<hlzp::BundleLoader>(this, nullptr, nullptr);
}

// Copies the outcome under the mutex and calls back after releasing it. The mutex is not
// recursive, so a callback that asked or cancelled here while it was held would deadlock.
void TestBundleLoader::answer(const LoadCallback &callback,
                              kyrma::Allocator   *bundleAllocator,
                              std::string_view    name,
                              std::string_view    version)
{
    int                           status;
    std::string                   message, delivered, origin;
    std::shared_ptr<hlzp::Bundle> shared;
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        status    = d_status;
        message   = d_message;
        // With no version configured the requested one is delivered: a request for 2.3 gets 2.3,
        // or 2.4.0 if that was set.
        delivered = d_version.empty() ? std::string(version) : d_version;
        origin    = d_origin;
        shared    = d_bundle;
    }
    if (status != 0) {
        callback(status, message, nullptr, hlzt::BundleDescriptor());
        return;
    }
    kyrma::ManagedPtr<hlzp::Bundle> bundle =
        kyrma::SharedPtrUtil::toManaged(shared, bundleAllocator);
    callback(0, message, &bundle,
             hlzt::BundleDescriptor(name, delivered, origin));
}

int TestBundleLoader::loadBundle(kyrma::Allocator   *bundleAllocator,
                                 std::string_view    name,
                                 std::string_view    version,
                                 const LoadCallback &callback,
                                 int                *requestId)
{
    std::function<void()> hook;
    int                   status;
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        // Noted before the mode is looked at, so refused calls count as asked too.
        d_asked.push_back(std::string(name) + "-" + std::string(version));
        hook   = d_onLoad;
        status = d_status;
    }
    // A hook may cancel the very request being started, which can lead back to cancelRequest and
    // its lock.
    if (hook) {
        hook();
    }
    switch (d_mode) {
      case e_REFUSE:
        return status;
      case e_WITHIN_CALL:
        answer(callback, bundleAllocator, name, version);
        return 0;
      case e_OWN_THREAD: {
        // The thread can outlive this call, so it takes copies of the callback and of the name and
        // version, whose views may no longer be valid by then.
        std::thread thread([this, callback, bundleAllocator,
                            n = std::string(name),
                            v = std::string(version)] {
            answer(callback, bundleAllocator, n, v);
        });
        std::lock_guard<std::mutex> guard(d_mutex);
        d_threads.push_back(std::move(thread));
        return 0;
      }
      case e_RACING: {
        std::thread thread([this, callback, bundleAllocator,
                            n = std::string(name),
                            v = std::string(version)] {
            answer(callback, bundleAllocator, n, v);
        });
        // Joining first means the callback has run to its end before the id is written, which is
        // the order a caller must cope with. The first such id is 1001.
        thread.join();
        if (requestId) {
            std::lock_guard<std::mutex> guard(d_mutex);
            *requestId = 1000 + ++d_racingIds;
        }
        return 0;
      }
      case e_LATER:
        break;
    }
    Pending pending;
    pending.d_callback    = callback;
    pending.d_name        = name;
    pending.d_version     = version;
    pending.d_allocator_p = bundleAllocator;
    // Once added, the request can be completed or cancelled from another thread, even before the
    // id reaches the caller.
    const int id          = d_pending.add(pending);
    if (requestId) {
        *requestId = id;
    }
    return 0;
}

int TestBundleLoader::loadBundleSync(kyrma::ManagedPtr<hlzp::Bundle> *bundle,
                                     hlzt::BundleDescriptor *descriptor,
                                     kyrma::Allocator       *bundleAllocator,
                                     std::string_view        name,
                                     std::string_view        version)
{
    // Held for the whole call, as no callback or hook runs here. On a non-zero status the bundle
    // and descriptor are left untouched.
    std::lock_guard<std::mutex> guard(d_mutex);
    d_askedSync.push_back(std::string(name) + "-" + std::string(version));
    if (d_status == 0) {
        *bundle = kyrma::SharedPtrUtil::toManaged(d_bundle, bundleAllocator);
        descriptor->setName(name);
        descriptor->setVersion(d_version.empty() ? version
                                                 : std::string_view(d_version));
        descriptor->setOrigin(d_origin);
    }
    return d_status;
}

void TestBundleLoader::cancelRequest(int requestId)
{
    bool ignore;
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        ignore = d_ignoreCancel;
    }
    // When cancels are ignored the request is only looked up, so it still counts as outstanding
    // but stays for completeAll to answer. Otherwise removing it both cancels it and tells whether
    // it was there; a second cancel of the same id is recorded but not counted.
    const bool outstanding = ignore ? d_pending.find(requestId) == 0
                                    : d_pending.remove(requestId) == 0;
    std::lock_guard<std::mutex> guard(d_mutex);
    d_cancelled.push_back(requestId);
    d_cancelledOutstanding += outstanding;
}

int TestBundleLoader::completeAll()
{
    std::vector<Pending> pending;
    // Takes all requests out before answering, so one that a callback adds meanwhile waits for the
    // next call. The thread may use the local list by reference because it is joined before the
    // list goes away.
    d_pending.removeAll(&pending);
    std::thread thread([this, &pending] {
        for (const Pending &p : pending) {
            answer(p.d_callback, p.d_allocator_p, p.d_name, p.d_version);
        }
    });
    thread.join();
    return int(pending.size());
}

void TestBundleLoader::joinThreads()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        // The list is swapped out and joined without the lock, because the threads need the mutex
        // in answer and would otherwise never finish. A second call finds an empty list and
        // returns at once.
        threads.swap(d_threads);
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
}

std::vector<std::string> TestBundleLoader::asked() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_asked;
}

std::vector<std::string> TestBundleLoader::askedSync() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_askedSync;
}

std::vector<int> TestBundleLoader::cancelled() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_cancelled;
}

int TestBundleLoader::numCancelledOutstanding() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_cancelledOutstanding;
}

}  // namespace hlzi
