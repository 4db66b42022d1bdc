/*
 * Keeps the live applications in a set ordered by address and reports the whole set through the
 * update function. Of the operations that change the set, only a successful removal reports by
 * itself; after an insertion or a clearing the caller decides when to call `notify`.
 */
#include <gawm_applicationlist.h>

#include <gawt_applicationinfo.h>

#include <gaxp_application.h>

#include <mefma_taggedallocatorutil.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

namespace gawm {
namespace {

// The outer `orDefault` turns a null result of the tag lookup into the default allocator.
kyrma::Allocator *tagged(kyrma::Allocator *allocator, const char *tag)
{
    return kyrma::DefaultAllocator::orDefault(
        mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag));
}

}  // close unnamed namespace

ApplicationList::ApplicationList(const UpdateFunction &updateFunction,
                                 kyrma::Allocator     *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_updateFunction(updateFunction)
, d_liveApps(tagged(d_allocator_p, "d_liveApps"))
{
}

ApplicationList::~ApplicationList() = default;

void ApplicationList::insert(
                       const std::shared_ptr<gaxp::Application> &application)
{
    d_liveApps.insert(application);
}

std::shared_ptr<gaxp::Application> ApplicationList::remove(
                                                gaxp::Application *application)
{
    // The comparator is transparent, so the raw pointer is looked up without making a shared one.
    // It is only compared, never dereferenced.
    const LiveApps::iterator it = d_liveApps.find(application);
    if (it == d_liveApps.end()) {
        return std::shared_ptr<gaxp::Application>();                  // RETURN
    }
    // Copied before the erase, which drops the set's own reference and could otherwise destroy the
    // application.
    std::shared_ptr<gaxp::Application> result = *it;
    d_liveApps.erase(it);
    // Comes after the erase, so the list sent no longer contains the application.
    notify();
    return result;
}

void ApplicationList::notify()
{
    // Declared before the list, so it outlives it. Both end with this call: the update function
    // must copy what it wants to keep of the list.
    kemma::LocalSequentialAllocator<1024>              arena;
    gawt::TerminalApplicationContext::ApplicationList list(&arena);
    list.reserve(d_liveApps.size());
    for (const std::shared_ptr<gaxp::Application> &application : d_liveApps) {
        list.emplace_back(application->bundleName(),
                          application->bundleVersion(),
                          application->entryPoint(), &arena);
    }
    d_updateFunction(list);
}

void ApplicationList::clear()
{
    // Applications with no other owner are destroyed here.
    d_liveApps.clear();
}

std::vector<std::shared_ptr<gaxp::Application> >
ApplicationList::applications() const
{
    // A copy that shares ownership, so callers can remove applications while they walk through it.
    return std::vector<std::shared_ptr<gaxp::Application> >(d_liveApps.begin(),
                                                            d_liveApps.end());
}

}  // namespace gawm
