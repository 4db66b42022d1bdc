#ifndef INCLUDED_WYBI_COMMANDMEDIATOR
#define INCLUDED_WYBI_COMMANDMEDIATOR

// Pairs router-command answers with their senders on a connection that
// several senders share.  The router answers commands with session id 0 and
// request id 0, so an answer carries nothing that tells who sent the
// command: the mediator sits between the router (the router manager, or the
// handler of a link to a remote router) and the endpoint it wraps (its
// owner), remembers in order who sent each command that the router answers
// (".logon", ".registerAsUrlHandler", ".unregisterAsUrlHandler",
// ".updateUrlHandlerPriority", ".setMaxOutstandingRequests",
// ".setHealthStatusEnablement"), and hands each answer to the sender of the
// oldest unanswered one.  Every other message passes through: from the
// router to the owner, from anyone else to the router with the mediator as
// source.
//
// A command sent with a null source is anonymous: its answer is decoded
// here and, when it is a `Failure` or a `RegisterAsUrlHandlerResponse` with
// failed URLs, logged at WARN under "WYB.I.COMMANDMEDIATOR".
//
// Known limit, kept on purpose: the pairing relies on the router answering
// one connection's answered commands in the order they were sent.  An answer
// that was never queued (the router's `Failure` to a refused
// ".registerAsRemoteHandler") goes to the oldest waiting sender, or to the
// owner when nobody waits, and an answer that never comes leaves its entry
// in place, so that later answers are paired one position late.
//
// Locks: the command lock (taken first) serialises queueing and forwarding
// of an answered command, so that the queue's order is the order in which
// the router receives them; the queue lock guards the queue.  Answers are
// delivered and other messages forwarded without any lock held.
//
//   wybi::CommandMediator mediator(&routerManager, &serviceHandler);
//   mediator.handleMessage(nullptr, nullptr, &logonCommand);   // anonymous

#include <wybip_wybhandler.h>

#include <kyrmt_mutex.h>

#include <deque>
#include <memory_resource>

namespace kyrma { class Allocator; }

namespace wybi {

class CommandMediator : public wybip::WybHandler {
  public:
    // Between `router` and `owner` (neither owned; both outlive it).
    CommandMediator(wybip::WybHandler *router,
                    wybip::WybHandler *owner,
                    kyrma::Allocator  *basicAllocator = nullptr);
    CommandMediator(const CommandMediator &) = delete;
    CommandMediator &operator=(const CommandMediator &) = delete;
    ~CommandMediator() override;

    // Routes `message` in either direction (header may be null): the
    // callee's result; c * 10 - 1 when the message cannot be parsed; c * 10
    // - 2 when an anonymous answer cannot be decoded.
    int handleMessage(wybip::WybHandler         *source,
                      const wybp::MessageHeader *header,
                      kuwb::Blob                *message) override;
    using wybip::WybHandler::handleMessage;

    // The owner's name and peer description.
    const char *name() const override;
    const wybip::PeerInfo *peerInfo() const override;

    // Senders waiting for an answer; for tests.
    int numPending() const;

  private:
    int forward(wybip::WybHandler         *source,
                const wybp::MessageHeader *header,
                kuwb::Blob                *message);
    int checkAnonymousAnswer(kuwb::Blob *message);

    wybip::WybHandler                        *d_router_p;
    std::pmr::deque<wybip::WybHandler *>      d_pending;  // null: anonymous
    mutable kyrmt::Mutex                      d_queueLock;
    kyrmt::Mutex                              d_commandLock;
    wybip::WybHandler                        *d_owner_p;
};

}  // namespace wybi

#endif
