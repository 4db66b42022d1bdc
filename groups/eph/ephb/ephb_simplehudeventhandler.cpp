#include <ephb_simplehudeventhandler.h>

#include <hudt_event.h>
#include <hudt_eventtype.h>

#include <kyrma_defaultallocator.h>

namespace ephb {

SimpleHudEventHandler::SimpleHudEventHandler(
                                      const EventFunction &onMessage,
                                      const EventFunction &onSessionClosed,
                                      const EventFunction &onRequestClosed,
                                      kyrma::Allocator    *allocator)
: d_onMessage(onMessage)
, d_onSessionClosed(onSessionClosed)
, d_onRequestClosed(onRequestClosed)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
{
}

void SimpleHudEventHandler::handleEvents(
                                   const std::vector<hudt::Event> &events) const
{
    for (const hudt::Event &event : events) {
        const EventFunction *function = nullptr;
        switch (event.type) {
          case hudt::EventType::e_RESPONSE_MESSAGE:
          case hudt::EventType::e_SESSION_MESSAGE:
            function = &d_onMessage;
            break;
          case hudt::EventType::e_SESSION_CLOSED:
            function = &d_onSessionClosed;
            break;
          case hudt::EventType::e_REQUEST_CLOSED:
            function = &d_onRequestClosed;
            break;
          default:
            break;
        }
        if (function && *function) {
            (*function)(event);
        }
    }
}

std::function<void(const std::vector<hudt::Event> &)>
SimpleHudEventHandler::callback() const
{
    return [this](const std::vector<hudt::Event> &events) {
        handleEvents(events);
    };
}

}  // namespace ephb
