#include <gawm_kernelmodules.h>

#include <gawm_terminalapplication.h>

#include <gawa_zoneinfoprovider.h>

#include <gaxa_httpclient.h>
#include <gaxa_httpconversionutil.h>
#include <gaxa_zoneinfocache.h>

#include <zukp_garbagecollectable.h>
#include <zukt_conversionexception.h>
#include <zukt_errorcode.h>
#include <zuku_reader.h>

#include <klanet_httpclient.h>
#include <koftzo_zoneinfocache.h>

#include <memory>
#include <string>

namespace gawm {

kyrma::ManagedPtr<zukp::ScriptObject> KernelModules::createZoneinfoProvider(
                                         TerminalApplication *terminal,
                                         zukp::Engine        *engine,
                                         kyrma::Allocator    *allocator,
                                         const zuku::Reader  &reader)
{
    if (!terminal->timezoneCache()) {
        // Throws before anything is kept when the argument is no cache.
        const std::shared_ptr<gaxa::ZoneinfoCacheBlock> block =
                          reader.toNative<gaxa::ZoneinfoCache>()->zoneinfoCache();
        terminal->setTimezoneCache(
                  std::shared_ptr<koftzo::ZoneinfoCache>(block, &block->cache));
    }
    return gawa::ZoneinfoProvider::create(engine, allocator, reader);
}

kyrma::ManagedPtr<zukp::GarbageCollectable> KernelModules::createHttpClient(
                                     zukp::Engine            *engine,
                                     kyrma::Allocator        *allocator,
                                     kuwb::BlobBufferFactory *blobBufferFactory,
                                     zuki::ObjectFactory     *objectFactory,
                                     kemmt::FixedThreadPool  *threadPool,
                                     kemmt::EventScheduler   *eventScheduler,
                                     kuqmt_SessionPool       *sessionPool,
                                     mefp::EventDispatcher   *dispatcher,
                                     const zuku::Reader      &options)
{
    klanet::HttpClientConfig config;
    std::string              errorText;
    if (0 != gaxa::HttpConversionUtil::readConfig(&errorText, allocator, &config,
                                                  options.value(), options.path())) {
        // The text already ends with the options' path.
        throw zukt::ConversionException(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                                        errorText, nullptr, allocator);
    }
    return kyrma::ManagedPtrUtil::make<gaxa::HttpClient>(
        allocator, engine, blobBufferFactory, objectFactory, threadPool,
        eventScheduler, sessionPool, dispatcher, config, allocator);
}

}  // namespace gawm
