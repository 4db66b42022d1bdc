#ifndef INCLUDED_GAWM_KERNELMODULES
#define INCLUDED_GAWM_KERNELMODULES

// The factories of the kernel entries that the terminal application builds
// from its own services rather than through a plain adapter's `create`:
// the native side of the kernel function "ZoneinfoProvider", the native
// factories of the kernel classes "HttpClient" and "MoqPublisher", and the
// application's
// data-layer context behind "DataLayer2".  (The message-bus client class
// joins here with the package that holds its class.)
//
// "DataLayer2" is a `mejm::DatamodelContext` made from the application's
// allocator (its "dataLayer" allocator under tagged accounting) with the
// application's engine, the host's subscription managers, the user's zone
// id from the host environment information, the terminal's UTC and
// current-datetime functions, the number formatter of `NumFormat`, the
// configuration's timer service, the application's event dispatcher and
// kernel disposables registry, and as recording directory the host's
// temporary directory with "Log" appended (none when either step fails).
//
// "ZoneinfoProvider" also gives the terminal its time-zone source: the
// first call whose argument is a script "ZoneinfoCache" object hands that
// cache's database to `TerminalApplication::setTimezoneCache`, so that the
// terminal's local times convert from then on; later calls, of any
// application, leave the terminal's database as it is.  An argument of any
// other kind throws the reader's type error (naming the script cache's
// native class) before anything is kept or made.
//
// A module object the engine cannot wrap ends the process (FATAL "Failed
// to construct object of type '<type>'", abort); a class instance it
// cannot wrap fails the script's call with that text instead.
//
// Thread safety: the script thread.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> provider =
//       gawm::KernelModules::createZoneinfoProvider(&terminal, engine,
//                                                   allocator, reader);

#include <kyrma_managedptr.h>

#include <functional>
#include <optional>
#include <string>

class kuqmt_SessionPool;

namespace kemmt {
class EventScheduler;
class FixedThreadPool;
}
namespace lazp {
class EnvInfo;
}
namespace kuwb {
class Blob;
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}
namespace mefp {
class EventDispatcher;
class TimerService;
}
namespace a_moqme {
class BrokerOptions;
}
namespace zuki {
class ObjectFactory;
}
namespace zukp {
class Engine;
class GarbageCollectable;
class ScriptObject;
}
namespace zuku {
class Reader;
}

namespace gaxm {
class ScriptApplication;
}

namespace gawm {

class TerminalApplication;

struct KernelModules {
    // What the message-bus client reads and makes payload blobs through
    // (see `mbusBlobAccessor`).
    typedef std::function<kuwb::Blob *(kyrma::ManagedPtr<zukp::ScriptObject> *)> BlobAccessor;

    // The blob accessor of the message-bus clients: given an empty pointer
    // it first stores a new script Blob of `engine` (buffers from
    // `blobBufferFactory`, memory from `allocator`) in it; it returns the
    // native blob of the script Blob held, or null when the object held is
    // not a script Blob (the caller refuses it rather than read some other
    // native object as a blob).
    static BlobAccessor mbusBlobAccessor(zukp::Engine            *engine,
                                         kuwb::BlobBufferFactory *blobBufferFactory,
                                         kyrma::Allocator        *allocator);

    // The script constructor of the class "MBUSClient" (the kernel entry
    // "MbusClient") for `application`, from `allocator`: the serial number
    // comes from the host's environment information (ERROR "Failed to get
    // serial number" and 0 when it cannot be read); the terminal's channel
    // factory is started unless it was before (ERROR "Failed to start HUD
    // channel factory for MBUS.  Ret: " and the result on a failure; the
    // class is defined all the same).  Each construction takes the script's
    // callback and suffix and makes an `a_zuksqe::MBUSClient` over the
    // script thread's dispatcher, the channel factory, the kernel's
    // disposables registry, the blob accessor, the application's blob
    // buffer factory, the serial number and "hv://mbus".
    static zukp::ScriptObject *createMbusClientClass(TerminalApplication     *terminal,
                                                     gaxm::ScriptApplication *application,
                                                     kyrma::Allocator        *allocator);

    // The script object of a new data-layer context for `application`
    // (see the class comment); a wrap the engine refuses ends the process.
    static kyrma::ManagedPtr<zukp::ScriptObject> createDataLayerModule(
                                         TerminalApplication     *terminal,
                                         gaxm::ScriptApplication *application);

    // The recording directory of the data layer: `info`'s temporary
    // directory with "Log" appended; none without `info` or when either
    // step fails.
    static std::optional<std::string> dataLayerLogDirectory(lazp::EnvInfo *info);

    // A new "ZoneinfoProvider" script object over the "ZoneinfoCache"
    // object that `reader` reads, from `allocator`; the first one also
    // sets `terminal`'s time-zone cache (see the class comment).  Throws
    // `zukt::ConversionException` for any other argument.
    static kyrma::ManagedPtr<zukp::ScriptObject> createZoneinfoProvider(
                                         TerminalApplication *terminal,
                                         zukp::Engine        *engine,
                                         kyrma::Allocator    *allocator,
                                         const zuku::Reader  &reader);

    // A new stopped `gaxa::HttpClient` over the shared resources given
    // (none owned), configured by the options object `options` reads.
    // Throws `zukt::ConversionException` (the options' conversion text,
    // its path included) when the options cannot be read; nothing is made
    // then.
    static kyrma::ManagedPtr<zukp::GarbageCollectable> createHttpClient(
                                     zukp::Engine            *engine,
                                     kyrma::Allocator        *allocator,
                                     kuwb::BlobBufferFactory *blobBufferFactory,
                                     zuki::ObjectFactory     *objectFactory,
                                     kemmt::FixedThreadPool  *threadPool,
                                     kemmt::EventScheduler   *eventScheduler,
                                     kuqmt_SessionPool       *sessionPool,
                                     mefp::EventDispatcher   *dispatcher,
                                     const zuku::Reader      &options);

    // A new `mejx::MoqPublisher` (the kernel class "MoqPublisher") over
    // the script's publisher object and broker options, bound to the
    // script thread's dispatcher, the application's timer service and blob
    // buffer factory.  Throws `zukt::ConversionException` when a callback
    // property of `publisher` is not an object; nothing is made then.
    static kyrma::ManagedPtr<zukp::GarbageCollectable> createMoqPublisher(
                                     zukp::Engine                 *engine,
                                     kyrma::Allocator             *allocator,
                                     zukp::ScriptObject           *publisher,
                                     const a_moqme::BrokerOptions &brokerOptions,
                                     mefp::EventDispatcher        *dispatcher,
                                     mefp::TimerService           *timerService,
                                     kuwb::BlobBufferFactory      *blobBufferFactory);
};

}  // namespace gawm

#endif
