/*
 * Decorates URLs and requests before passing them to the wrapped requester, and opens sessions as
 * a pair: a decorating session for the caller and a wrapped one whose correlator holds it. That
 * pair forms a reference cycle, which is broken when the caller's managed pointer runs
 * SessionRelease::release.
 */
#include <hudi_decoratingrequester.h>

#include <hudi_decoratingclientsession.h>
#include <hudi_decorations.h>

#include <hudt_request.h>

#include <kemma_localsequentialallocator.h>

#include <memory_resource>

namespace hudi {
namespace {

// The caller's managed pointer to a decorating session: releasing it closes
// the session and drops the caller's shared reference.
struct SessionRelease {
    std::shared_ptr<DecoratingClientSession> session;
    kyrma::Allocator                        *allocator;

    static void release(void *, void *self)
    {
        SessionRelease   *holder    = static_cast<SessionRelease *>(self);
        // Read out first, because the holder that stores it is destroyed before its memory is
        // returned.
        kyrma::Allocator *allocator = holder->allocator;
        // Dropping the reference alone would not be enough: the wrapped session's correlator also
        // owns the object, so the cycle has to be cut here.
        holder->session->release();
        holder->~SessionRelease();
        allocator->deallocate(holder);
    }
};

}  // namespace

DecoratingRequester::DecoratingRequester(std::shared_ptr<const Decorations> decorations,
                                         kyrma::ManagedPtr<hudp::Requester> wrapped,
                                         kyrma::Allocator                  *allocator)
: d_decorations(std::move(decorations))
, d_wrapped(std::move(wrapped))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
{
}

DecoratingRequester::~DecoratingRequester()
{
    d_wrapped.reset();
    d_decorations.reset();
}

void DecoratingRequester::cancelRequest(const hudt::Correlator &correlator)
{
    d_wrapped->cancelRequest(correlator);
}

int DecoratingRequester::openSession(kyrma::ManagedPtr<hudp::ClientSession> *result,
                                     const hudt::Correlator                 &correlator,
                                     std::string_view                        url)
{
    // The decorated view may point into `buffer`, which draws on `arena`, so both must outlive the
    // openSession call.
    kemma::LocalSequentialAllocator<256> arena(d_allocator_p);
    std::pmr::string                     buffer(&arena);
    const std::string_view               decorated = d_decorations->decorateUrl(&buffer, url);

    auto session = std::make_shared<DecoratingClientSession>(d_decorations, correlator);
    kyrma::ManagedPtr<hudp::ClientSession> wrapped;
    const int rc = d_wrapped->openSession(&wrapped, hudt::Correlator(std::shared_ptr<void>(session)),
                                          decorated);
    // The wrapped session has not been attached yet, so no cycle exists and the local references
    // simply go away.
    if (rc != 0) {
        return rc;
    }
    session->setWrapped(std::move(wrapped));
    void *block = d_allocator_p->allocate(sizeof(SessionRelease));
    if (!block) {
        // The cycle already exists at this point; without the release both sessions could outlive
        // the exception.
        session->release();
        throw std::bad_alloc();
    }
    // Taken before the move below empties `session`.
    DecoratingClientSession *object = session.get();
    SessionRelease          *holder = ::new (block) SessionRelease{std::move(session), d_allocator_p};
    *result = kyrma::ManagedPtr<hudp::ClientSession>(object, holder, &SessionRelease::release);
    return 0;
}

int DecoratingRequester::sendRequest(std::string_view url, const hudt::Request &request)
{
    kemma::LocalSequentialAllocator<256> arena(d_allocator_p);
    std::pmr::string                     buffer(&arena);
    hudt::Request                        copy;
    return d_wrapped->sendRequest(d_decorations->decorateUrl(&buffer, url),
                                  d_decorations->decorateRequest(&copy, request));
}

}  // namespace hudi
