/*
 * Asks a list of loaders in turn until one delivers the bundle. An asynchronous load copies the
 * list into a shared `State`, enters the request in the catalog and starts `tryNext`; each answer
 * arrives in `onLoaded`, which delivers it or calls `tryNext` again. Taking the entry out of the
 * catalog is the right to finish a request: delivery, final failure, cancel and destruction all
 * compete for that removal, so the callback runs at most once. `State` holds the catalog by shared
 * pointer and the completions use nothing else, so they may arrive after the loader is destroyed.
 */
#include <hlzi_sequentialbundleloader.h>

#include <hlzt_bundledescriptor.h>

#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>
#include <mefma_taggedallocatorutil.h>

#include <deque>
#include <string>
#include <utility>

namespace hlzi {
namespace {

KIVL_LOG_SET_CATEGORY("HLZI.SEQUENTIALBUNDLELOADER");

}  // namespace

// One asynchronous request, shared by every completion bound to it.  Only
// one loader is asked at a time, so one completion at a time touches it;
// `d_lock` orders the hand-over between the thread that asked a loader and
// a completion of that loader arriving on another thread.
struct SequentialBundleLoader::State {
    State(kyrma::Allocator               *bundleAllocator,
          std::string_view                name,
          std::string_view                version,
          const LoadCallback             &callback,
          const std::shared_ptr<Catalog> &requests,
          kyrma::Allocator               *allocator)
    : d_bundleAllocator_p(bundleAllocator)
    , d_callback(callback)
    , d_errors(allocator)
    , d_remaining(allocator)
    , d_name(name, allocator)
    , d_version(version, allocator)
    , d_requests(requests)
    {}

    // Handed on to each loader as the caller gave it; the request's own strings and lists use the
    // other allocator.
    kyrma::Allocator                                      *d_bundleAllocator_p;
    LoadCallback                                           d_callback;
    // Messages of the loaders that answered -2, in the order they were asked.
    std::pmr::vector<std::pmr::string>                     d_errors;
    int                                                    d_requestId = -1;
    // A snapshot: loaders added later do not join this request, and the shares keep the remaining
    // ones alive even if the sequential loader goes first.
    std::pmr::deque<std::shared_ptr<hlzp::BundleLoader> >  d_remaining;
    // Copied because the caller's view need not last until a later loader is asked.
    std::pmr::string                                       d_name;
    std::pmr::string                                       d_version;
    std::shared_ptr<Catalog>                               d_requests;

    // The number of loaders asked so far, and the last attempt whose
    // completion has started (guarded by `d_lock`).
    int          d_attempts = 0;
    // May skip numbers, since a refused attempt does not answer: if attempt 1 is refused and
    // attempt 2 answers, this goes from 0 to 2.
    int          d_answered = 0;
    kyrmt::Mutex d_lock;
};

SequentialBundleLoader::SequentialBundleLoader(
                                              kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_loaders(mefma::TaggedAllocatorUtil::allocatorFor(d_allocator_p,
                                                     "d_loaders"))
{
    kyrma::Allocator *requests =
        mefma::TaggedAllocatorUtil::allocatorFor(d_allocator_p, "d_requests");
    d_requests = std::allocate_shared<Catalog>(
        std::pmr::polymorphic_allocator<Catalog>(requests), requests);
}

SequentialBundleLoader::~SequentialBundleLoader()
{
    std::vector<Entry> outstanding;
    // Emptying the catalog comes before the cancels, so a completion that arrives meanwhile finds
    // no entry and stays silent.
    d_requests->removeAll(&outstanding);
    for (const Entry &entry : outstanding) {
        // An entry without a loader belongs to a request whose first loader is not recorded yet;
        // `tryNext` then fails to record it and cancels it itself.
        if (entry.d_loader) {
            entry.d_loader->cancelRequest(entry.d_requestId);
        }
    }
}

void SequentialBundleLoader::addLoader(
                                 kyrma::ManagedPtr<hlzp::BundleLoader> loader)
{
    // Converted before the lock is taken, which keeps the allocation out of the locked section.
    std::shared_ptr<hlzp::BundleLoader> shared =
        kyrma::SharedPtrUtil::toShared(std::move(loader), d_allocator_p);
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    d_loaders.push_back(std::move(shared));
}

int SequentialBundleLoader::numLoaders() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    return int(d_loaders.size());
}

// Returns 0 whatever the loaders say; not finding the bundle is reported through the callback,
// possibly before this call returns.
int SequentialBundleLoader::loadBundle(kyrma::Allocator   *bundleAllocator,
                                       std::string_view    name,
                                       std::string_view    version,
                                       const LoadCallback &callback,
                                       int                *requestId)
{
    std::shared_ptr<State> state = std::allocate_shared<State>(
        std::pmr::polymorphic_allocator<State>(d_allocator_p),
        bundleAllocator, name, version, callback, d_requests, d_allocator_p);
    // Registered, still without a loader, before any loader is asked. The id is thus valid, and
    // already stored for the caller, if the callback runs within this call.
    state->d_requestId = d_requests->add(Entry());
    if (requestId) {
        *requestId = state->d_requestId;
    }
    {
        // Held just for the copy: a loader may call back at once, and that callback may use this
        // object again.
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        state->d_remaining.assign(d_loaders.begin(), d_loaders.end());
    }
    tryNext(state);
    return 0;
}

// Asks the next loader, or reports failure when none is left, as with an empty list. A loader that
// answers within its call nests: `onLoaded` calls this function again before the outer
// `loadBundle` returns, so the depth can grow with the number of such loaders.
void SequentialBundleLoader::tryNext(const std::shared_ptr<State> &state)
{
    while (!state->d_remaining.empty()) {
        std::shared_ptr<hlzp::BundleLoader> loader =
            state->d_remaining.front();
        state->d_remaining.pop_front();

        int attempt;
        {
            // Released before the loader is called, because `onLoaded` takes the same lock and may
            // run inside that call.
            kyrmt::LockGuard<kyrmt::Mutex> guard(&state->d_lock);
            attempt = ++state->d_attempts;
        }
        int       loaderRequestId = -1;
        const int rc              = loader->loadBundle(
            state->d_bundleAllocator_p, state->d_name, state->d_version,
            [state, attempt](int                              status,
                             std::string_view                 message,
                             kyrma::ManagedPtr<hlzp::Bundle> *bundle,
                             const hlzt::BundleDescriptor    &descriptor) {
                onLoaded(state, attempt, status, message, bundle,
                         descriptor);
            },
            &loaderRequestId);
        // A refusal adds nothing to `d_errors`, whatever its code.
        if (rc != 0) {
            continue;  // refused at once: no callback will come
        }

        // Record the loader being asked, unless its answer has already
        // started (within the call or on another thread): the request has
        // then moved on and the entry belongs to a later attempt.
        kyrmt::LockGuard<kyrmt::Mutex> guard(&state->d_lock);
        // Suppose loader 1 answers -1 within the call: `d_answered` is 1, and the nested call may
        // already have recorded loader 2. Here 1 < 1 is false, so that entry is not overwritten.
        // If the answer is still to come, holding the lock makes `onLoaded` wait until the entry
        // is in place.
        if (state->d_answered < attempt
            && state->d_requests->replace(state->d_requestId,
                                          Entry{loader, loaderRequestId})
                   != 0) {
            loader->cancelRequest(loaderRequestId);  // cancelled meanwhile
        }
        return;
    }

    kemma::LocalSequentialAllocator<1024> scratch;
    std::pmr::string message("Could not find the bundle '", &scratch);
    message += state->d_name;
    message += '-';
    message += state->d_version;
    int status;
    // Only recorded errors turn "not found" into a failure. For "app" 1.2 with the errors "a" and
    // "b" the text ends in "'app-1.2' without failing to load, errors: [a, b]".
    if (state->d_errors.empty()) {
        status = -1;
        message += "' in any configured bundle loader, verify that the loader"
                   " configuration is correct.";
    }
    else {
        status = -2;
        message += "' without failing to load, errors: [";
        for (std::size_t i = 0; i < state->d_errors.size(); ++i) {
            if (i != 0) {
                message += ", ";
            }
            message += state->d_errors[i];
        }
        message += ']';
    }
    KIVL_LOG_INFO << message;
    // A failed removal means the request was cancelled, so the callback is left out; the log
    // record above is written either way.
    if (state->d_requests->remove(state->d_requestId) == 0) {
        // The message lives in `scratch`, so the callback must copy it to keep it.
        state->d_callback(status, message, nullptr,
                          hlzt::BundleDescriptor(&scratch));
    }
}

void SequentialBundleLoader::onLoaded(
                               const std::shared_ptr<State>    &state,
                               int                              attempt,
                               int                              status,
                               std::string_view                 message,
                               kyrma::ManagedPtr<hlzp::Bundle> *bundle,
                               const hlzt::BundleDescriptor    &descriptor)
{
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&state->d_lock);
        // Attempt numbers only rise, so this also stops a repeated answer after the request has
        // moved on to another loader.
        if (attempt <= state->d_answered) {
            return;  // a second answer from one loader: ignored
        }
        state->d_answered = attempt;
    }
    // Checked before anything else so that a cancelled request does not go on to ask the remaining
    // loaders.
    if (state->d_requests->find(state->d_requestId) != 0) {
        return;  // cancelled
    }
    if (status == 0) {
        // A cancel can still slip in after the check above; the result of the removal decides.
        if (state->d_requests->remove(state->d_requestId) == 0) {
            state->d_callback(0, message, bundle, descriptor);
        }
        return;
    }
    // Other failures, such as -1, leave no trace and the search simply goes on.
    if (status == -2) {
        state->d_errors.emplace_back(message);
    }
    tryNext(state);
}

// Works on a copy of the list, so no lock is held while a loader is busy, and the shares keep the
// loaders alive. It keeps no request entry and therefore cannot be cancelled.
int SequentialBundleLoader::loadBundleSync(
                                   kyrma::ManagedPtr<hlzp::Bundle> *bundle,
                                   hlzt::BundleDescriptor          *descriptor,
                                   kyrma::Allocator *bundleAllocator,
                                   std::string_view  name,
                                   std::string_view  version)
{
    kemma::LocalSequentialAllocator<1024>                  scratch;
    std::pmr::vector<std::shared_ptr<hlzp::BundleLoader> > loaders(&scratch);
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        loaders.assign(d_loaders.begin(), d_loaders.end());
    }
    bool failed = false;
    for (const std::shared_ptr<hlzp::BundleLoader> &loader : loaders) {
        const int rc = loader->loadBundleSync(bundle, descriptor,
                                              bundleAllocator, name, version);
        if (rc == 0) {
            return 0;
        }
        // A failure does not end the search, it is only remembered: results of -1, -2, -1 give -2,
        // while a later 0 still wins.
        failed = failed || rc == -2;
    }
    return failed ? -2 : -1;
}

void SequentialBundleLoader::cancelRequest(int requestId)
{
    Entry entry;
    // An unknown, finished or already cancelled id is not in the catalog, so nothing happens. With
    // no loader recorded yet, the removal alone is enough: `tryNext` notices it and cancels the
    // loader it has just asked.
    if (d_requests->remove(requestId, &entry) == 0 && entry.d_loader) {
        entry.d_loader->cancelRequest(entry.d_requestId);
    }
}

}  // namespace hlzi
