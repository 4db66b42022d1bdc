#ifndef INCLUDED_LARSM_SUBSCRIPTIONLINKFACTORY
#define INCLUDED_LARSM_SUBSCRIPTIONLINKFACTORY

// The protocol through which the per-manager subscription environment gets
// one subscription link per manager: a new, unstarted link with a session
// tag, and the start and stop of a link it made.  The environment is not
// owned by (and never deletes) its factory.
//
// Thread safety: `createLink` on the caller's thread; `startLink` and
// `stopLink` on the environment's dispatcher thread.
//
//   std::shared_ptr<mefp::SubscriptionManager> link = factory->createLink("q");
//   factory->startLink(link.get());

#include <memory>
#include <string_view>

namespace mefp {
class SubscriptionManager;
}

namespace larsm {

class SubscriptionLinkFactory {
  public:
    // A new link whose session tag is `tag`, not started.
    virtual std::shared_ptr<mefp::SubscriptionManager> createLink(std::string_view tag) = 0;

    // Starts / stops `link`, one that `createLink` returned.
    virtual void startLink(mefp::SubscriptionManager *link) = 0;
    virtual void stopLink(mefp::SubscriptionManager *link) = 0;

  protected:
    ~SubscriptionLinkFactory();
};

}  // namespace larsm

#endif
