/*
 * Sorts each message by its ids, source and opcode, then either passes it on or pairs it through
 * the queue of waiting senders. An answered command appends its sender and goes to the router with
 * the mediator as source, so that the answer comes back here. That RESPONSE removes the front
 * entry and goes to the sender found there; a null entry ends in a local check instead of a
 * delivery.
 */
#include <wybi_commandmediator.h>

#include <wybi_commandutil.h>
#include <wybi_routercommand.h>

#include <wybp_messageheader.h>
#include <wybp_messageutil.h>

#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

KIVL_LOG_SET_CATEGORY("WYB.I.COMMANDMEDIATOR");

namespace wybi {
namespace {

// The one-line print of a command for a log line.
struct OneLine {
    const RouterCommand &command;
};

std::ostream &operator<<(std::ostream &stream, const OneLine &line)
{
    return line.command.print(stream, 0, -1);
}

}  // namespace

CommandMediator::CommandMediator(wybip::WybHandler *router,
                                 wybip::WybHandler *owner,
                                 kyrma::Allocator  *basicAllocator)
: d_router_p(router)
, d_pending(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_owner_p(owner)
{
}

CommandMediator::~CommandMediator() = default;

int CommandMediator::handleMessage(wybip::WybHandler         *source,
                                   const wybp::MessageHeader *header,
                                   kuwb::Blob                *message)
{
    wybp::MessageHeader parsed;
    if (!header) {
        const int rc = wybp::MessageUtil::loadHeader(&parsed, *message);
        if (rc != 0) {
            return rc * 10 - 1;
        }
        // `parsed` lives in this call's frame, so the header passed on is valid only until the
        // callee returns.
        header = &parsed;
    }
    if (header->sessionId != 0 || header->requestId != 0) {
        return forward(source, header, message);
    }
    if (source != d_router_p) {
        if (header->opcode != wybp::MessageHeader::e_REQUEST
            || !CommandUtil::isAnsweredCommand(header->url)) {
            return forward(source, header, message);
        }
        kyrmt::LockGuard<kyrmt::Mutex> command(&d_commandLock);
        {
            // The entry goes in before the router sees the command, because an answer may arrive
            // while that call is still running. Such an answer takes just the queue lock, which is
            // free again by then, so it does not wait for the command lock held here.
            kyrmt::LockGuard<kyrmt::Mutex> queue(&d_queueLock);
            d_pending.push_back(source);
        }
        return d_router_p->handleMessage(this, header, message);
    }
    if (header->opcode != wybp::MessageHeader::e_RESPONSE) {
        return forward(source, header, message);
    }
    wybip::WybHandler *sender    = d_owner_p;  // when nobody waits
    bool               anonymous = false;
    {
        kyrmt::LockGuard<kyrmt::Mutex> queue(&d_queueLock);
        if (!d_pending.empty()) {
            sender    = d_pending.front();
            // A null entry and an empty queue need different handling: the first is checked here,
            // the second leaves the owner as receiver.
            anonymous = sender == nullptr;
            d_pending.pop_front();
        }
    }
    if (anonymous) {
        return checkAnonymousAnswer(message);
    }
    return sender->handleMessage(d_router_p, header, message);
}

int CommandMediator::checkAnonymousAnswer(kuwb::Blob *message)
{
    RouterCommand answer;
    const int     rc = CommandUtil::decodeCommand(&answer, *message);
    if (rc != 0) {
        return rc * 10 - 2;
    }
    if (answer.isFailureValue()
        || (answer.isRegisterAsUrlHandlerResponseValue()
            && !answer.registerAsUrlHandlerResponse().failedUrls.empty())) {
        KIVL_LOG_WARN << "Received failure command response."
                      << "  Source: " << d_router_p->name()
                      << ", Desc: " << name()
                      << ", Message: " << OneLine{answer};
    }
    // The result tells whether the answer could be read, not whether the router accepted the
    // command, so a logged failure also ends in 0.
    return 0;
}

int CommandMediator::forward(wybip::WybHandler         *source,
                             const wybp::MessageHeader *header,
                             kuwb::Blob                *message)
{
    if (source == d_router_p) {
        return d_owner_p->handleMessage(d_router_p, header, message);
    }
    return d_router_p->handleMessage(this, header, message);
}

const char *CommandMediator::name() const
{
    return d_owner_p->name();
}

const wybip::PeerInfo *CommandMediator::peerInfo() const
{
    return d_owner_p->peerInfo();
}

int CommandMediator::numPending() const
{
    kyrmt::LockGuard<kyrmt::Mutex> queue(&d_queueLock);
    return int(d_pending.size());
}

}  // namespace wybi
