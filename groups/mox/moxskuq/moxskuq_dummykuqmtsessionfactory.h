#ifndef INCLUDED_MOXSKUQ_DUMMYKUQMTSESSIONFACTORY
#define INCLUDED_MOXSKUQ_DUMMYKUQMTSESSIONFACTORY

// What the classic session pool sees of a channel factory request: a
// session factory that wraps every classic channel into a
// `moxskuq::Channel`, passes it through the request's decorator and hands
// the pool a placeholder session holding the result.  It also counts the
// request's connections against `maxConnections`: the level turns "high"
// at 0.9 of it, "full" at it, and back to normal at 0.75 (marks truncated).
//
// Requires: the owning factory outlives it.
//
// Thread safety: the session pool calls it on its threads; the owning
// factory serialises the counter under its lock.
//
//   auto factory = std::make_shared<moxskuq::DummyKuqmtSessionFactory>(
//                                      decorator, &owner, maxConnections);

#include <kuqmt_session.h>
#include <kuqmt_sessionfactory.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace kyrma { class Allocator; }
namespace moxsc { class Channel; class ChannelDecorator; }

namespace moxskuq {

class Channel;
class ChannelFactory;

// The placeholder session the classic pool runs: it only holds the
// channel, whose reads and writes the messaging side makes itself.
class DummyKuqmtSession : public kuqmt_Session {
  public:
    DummyKuqmtSession(std::shared_ptr<moxsc::Channel>  channel,
                      std::shared_ptr<Channel>         base);
    ~DummyKuqmtSession() override;

    int start() override { return 0; }
    int stop() override { return 0; }

    // The classic channel under the messaging channel.
    kuqmt_AsyncChannel *channel() const override;

    // The channel as reported (possibly a decorator's wrapper).
    const std::shared_ptr<moxsc::Channel> &messagingChannel() const
    {
        return d_channel;
    }

    // The channel over the classic one.
    const std::shared_ptr<Channel> &baseChannel() const { return d_base; }

  private:
    std::shared_ptr<moxsc::Channel> d_channel;
    std::shared_ptr<Channel>        d_base;
};

class DummyKuqmtSessionFactory
: public kuqmt_SessionFactory
, public std::enable_shared_from_this<DummyKuqmtSessionFactory> {
  public:
    enum Level { e_NORMAL = 0, e_HIGH = 1, e_FULL = 2 };

    DummyKuqmtSessionFactory(moxsc::ChannelDecorator *decorator,
                             ChannelFactory          *owner,
                             int                      maxConnections,
                             kyrma::Allocator        *basicAllocator =
                                                                      nullptr);
    ~DummyKuqmtSessionFactory() override;

    // Not supported: the pool always hands a shared channel (contract
    // "false").
    void allocate(kuqmt_AsyncChannel *channel,
                  const Callback     &callback) override;

    void allocate(const std::shared_ptr<kuqmt_AsyncChannel> &channel,
                  const Callback &callback) override;

    void deallocate(kuqmt_Session *session) override;

    void setRequestId(int id) { d_requestId = id; }
    int requestId() const { return d_requestId; }

    moxsc::ChannelDecorator *decorator() const { return d_decorator_p; }
    int maxConnections() const { return d_maxConnections; }

    // Adds `delta` to the count and returns the level it stepped to (see
    // above), or -1 when it did not step up.  A step down is not reported.
    int addConnections(int delta);

    std::int64_t numConnections() const { return d_count; }

    // Sessions handed to the session pool and not yet deallocated: while
    // there are any, the pool may still call this factory.
    int liveSessions() const { return d_liveSessions.load(); }
    void sessionMade() { ++d_liveSessions; }
    int sessionGone() { return --d_liveSessions; }
    int level() const { return d_level; }
    int lowMark() const { return d_lowMark; }
    int highMark() const { return d_highMark; }

  private:
    kyrma::Allocator        *d_allocator_p;
    moxsc::ChannelDecorator *d_decorator_p;
    ChannelFactory          *d_owner_p;
    int                      d_requestId;
    int                      d_maxConnections;
    int                      d_lowMark;
    int                      d_highMark;
    std::int64_t             d_count;
    int                      d_level;
    std::atomic<int>         d_liveSessions;
};

}  // namespace moxskuq

#endif
