/*
 * Translates the broker's session settings into those of a moqhud session factory, and offers that
 * translation to the broker as its default creator.
 */
#include <a_moqme_hudsessionfactory.h>

#include <moqhud_sessionfactory.h>

#include <kivl_logstream.h>

namespace a_moqme {

KIVL_LOG_SET_CATEGORY("A_MOQME.HUDSESSIONFACTORY");

std::shared_ptr<moqtcp::SessionFactory>
HudSessionFactoryUtil::create(const QuintarBroker_SessionFactoryConfig &config,
                              kyrma::Allocator                         *allocator)
{
    // Both pointers are checked before anything is built, so a caller must expect null. The second
    // blob buffer factory is passed on without a check.
    if (!config.networkInterface || !config.firstBlobBufferFactory) {
        KIVL_LOG_ERROR << "No network interface or blob buffers for the broker's sessions.";
        return nullptr;
    }
    moqhud::SessionFactoryConfig c;
    c.networkInterface                      = config.networkInterface;
    c.url                                   = config.name;
    c.sessionConfig.engine                  = config.engine;
    c.sessionConfig.threadUtil              = config.threadUtil;
    c.sessionConfig.optionBlobBufferFactory = config.secondBlobBufferFactory;
    c.sessionCounter                        = config.sessionCounter;
    c.features                              = config.features;
    c.blobBufferFactory                     = config.firstBlobBufferFactory;
    // The allocator goes to the factory's constructor; make_shared itself allocates the object
    // from the global heap.
    return std::make_shared<moqhud::SessionFactory>(c, allocator);
}

// The creator is process-wide, so a caller that wants it only for a while keeps the returned one
// and sets it again.
QuintarBroker_SessionFactoryCreator HudSessionFactoryUtil::install()
{
    return QuintarBroker::setDefaultSessionFactoryCreator(&HudSessionFactoryUtil::create);
}

}  // namespace a_moqme
