/*
 * Passes the classic pool's allocate and deallocate calls to the owning channel factory, along
 * with a shared pointer to this request's factory, and keeps the request's connection level. Only
 * addConnections moves the level, and its return value reports steps up. The level rises and falls
 * at different counts, so it does not flip back and forth around one mark.
 */
#include <moxskuq_dummykuqmtsessionfactory.h>

#include <moxskuq_channel.h>
#include <moxskuq_channelfactory.h>

#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

namespace moxskuq {

DummyKuqmtSession::DummyKuqmtSession(std::shared_ptr<moxsc::Channel> channel,
                                     std::shared_ptr<Channel>        base)
: d_channel(std::move(channel))
, d_base(std::move(base))
{
}

DummyKuqmtSession::~DummyKuqmtSession() = default;

kuqmt_AsyncChannel *DummyKuqmtSession::channel() const
{
    return d_base ? d_base->classicChannel() : nullptr;
}

DummyKuqmtSessionFactory::DummyKuqmtSessionFactory(
                                 moxsc::ChannelDecorator *decorator,
                                 ChannelFactory          *owner,
                                 int                      maxConnections,
                                 kyrma::Allocator        *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_decorator_p(decorator)
, d_owner_p(owner)
, d_requestId(-1)
, d_maxConnections(maxConnections)
, d_lowMark(int(0.75 * maxConnections))
, d_highMark(int(0.9 * maxConnections))
, d_count(0)
, d_level(e_NORMAL)
, d_liveSessions(0)
{
}

DummyKuqmtSessionFactory::~DummyKuqmtSessionFactory() = default;

void DummyKuqmtSessionFactory::allocate(kuqmt_AsyncChannel *,
                                        const Callback     &callback)
{
    // If the assertion handler returns, the caller still gets its answer: -1 and no session.
    KYRS_ASSERT(false);
    callback(-1, nullptr);
}

void DummyKuqmtSessionFactory::allocate(
                          const std::shared_ptr<kuqmt_AsyncChannel> &channel,
                          const Callback                            &callback)
{
    // shared_from_this() needs a std::shared_ptr to own this factory already; without one it
    // throws std::bad_weak_ptr.
    d_owner_p->allocateSession(shared_from_this(), channel, callback);
}

void DummyKuqmtSessionFactory::deallocate(kuqmt_Session *session)
{
    d_owner_p->deallocateSession(shared_from_this(), session);
}

int DummyKuqmtSessionFactory::addConnections(int delta)
{
    d_count += delta;
    int stepped = -1;
    if (delta > 0) {
        if (e_NORMAL == d_level && d_count >= d_highMark) {
            d_level = stepped = e_HIGH;
        }
        // Tested after the step above, not instead of it, so one large delta can go from normal to
        // full.
        if (e_HIGH == d_level && d_count >= d_maxConnections) {
            d_level = stepped = e_FULL;
        }
    }
    else {
        // With a limit of 100, a full request stays full down to 91, turns high at 90 and normal
        // at 75.
        if (e_FULL == d_level && d_count <= d_highMark) {
            d_level = e_HIGH;
        }
        if (e_HIGH == d_level && d_count <= d_lowMark) {
            d_level = e_NORMAL;
        }
    }
    return stepped;
}

}  // namespace moxskuq
