/*
 * Builds CommSession objects in memory from the factory's allocator and takes them back, keeping a
 * count of the live ones. Both flags are read at each allocation.
 */
#include <lartcp_commsessionfactory.h>

#include <lartcp_commsession.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <new>

namespace lartcp {

CommSessionFactory::CommSessionFactory(kuwb::BlobBufferFactory *factory,
                                       kyrma::Allocator        *basicAllocator)
: d_factory_p(factory)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

CommSessionFactory::~CommSessionFactory() = default;

void CommSessionFactory::allocate(kuqmt_AsyncChannel *channel, const Callback &callback)
{
    void        *memory  = d_allocator_p->allocate(sizeof(CommSession));
    CommSession *session = new (memory)
        CommSession(channel, d_identityFromPeerSide, d_secure, d_factory_p, d_allocator_p);
    // Counted before the callback runs, so a callback that reads numSessions finds the new session
    // included.
    ++d_numSessions;
    callback(0, session);
}

void CommSessionFactory::deallocate(kuqmt_Session *session)
{
    // A null pointer or a session of another type gives null here and leaves the count alone.
    CommSession *own = dynamic_cast<CommSession *>(session);
    if (!own) {
        return;
    }
    own->~CommSession();
    d_allocator_p->deallocate(own);
    --d_numSessions;
}

}  // namespace lartcp
