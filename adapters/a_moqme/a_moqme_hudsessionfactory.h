#ifndef INCLUDED_A_MOQME_HUDSESSIONFACTORY
#define INCLUDED_A_MOQME_HUDSESSIONFACTORY

// The in-process broker's sessions over the network interface: `create`
// makes a `moqhud::SessionFactory` from what the broker hands its session
// factory (network interface, engine, thread utility, session counter,
// feature list, blob buffers); `install` makes it the process-wide
// creator of `QuintarBroker`.
//
// Thread safety: `create` from any thread; `install` as
// `QuintarBroker::setDefaultSessionFactoryCreator`.
//
//   a_moqme::HudSessionFactoryUtil::install();   // at application set-up

#include <a_moqme_broker.h>

#include <memory>

namespace kyrma { class Allocator; }
namespace moqtcp { class SessionFactory; }

namespace a_moqme {

struct HudSessionFactoryUtil {
    // A session factory over `config.networkInterface`; null without one.
    static std::shared_ptr<moqtcp::SessionFactory>
    create(const QuintarBroker_SessionFactoryConfig &config, kyrma::Allocator *allocator);

    // Installs `create` as the default creator; returns the previous one.
    static QuintarBroker_SessionFactoryCreator install();
};

}  // namespace a_moqme

#endif
