#ifndef INCLUDED_VUSAPP_WEBTOOLKITHOLDER
#define INCLUDED_VUSAPP_WEBTOOLKITHOLDER

// The process's one web toolkit, loaded when something first needs it:
// the terminal application keeps one holder and answers the toolkit
// provider's requests from it.
//
// The first `webToolkit` call makes the toolkit with the services given
// (the host environment, the event dispatcher, the URL-loader registry,
// the blob-buffer factory) on the tagged allocator "d_webToolkit" of the
// services' allocator (that allocator itself without tagging); later calls
// return the same toolkit.  A failed load (a standard exception out of the
// toolkit's construction) logs FATAL "Could not load vyt tookit: '<text>'"
// (category "VUSAPP.TERMINALAPPLICATION"); when the reporter says it sent
// the report {"message": "sorvel could not load vyt toolkit: '<text>'",
// "module": the executable, "type": "vyt", "isFatal": true}, the holder
// sleeps one second so that the report can leave the process; then the
// exception goes on to the caller.  Nothing is kept, so a later call tries
// again.  Destruction releases the toolkit (unloading the library).
//
// Thread safety: the script thread only.
//
//   vusapp::WebToolkitHolder holder(allocator);
//   vusm::WebToolkit *toolkit = holder.webToolkit(services);   // may throw

#include <kyrma_managedptr.h>

#include <functional>
#include <string>

namespace kuwb {
class BlobBufferFactory;
}
namespace lazp {
class KvoEnv;
}
namespace mefp {
class EventDispatcher;
}
namespace vusm {
class UrlLoaderRegistry;
class WebToolkit;
}

namespace vusapp {

class WebToolkitHolder {
  public:
    // What the toolkit is made with, and where a failure is reported.
    struct Services {
        lazp::KvoEnv            *hostEnvironment   = nullptr;
        mefp::EventDispatcher   *eventDispatcher   = nullptr;
        vusm::UrlLoaderRegistry *urlLoaderRegistry = nullptr;
        kuwb::BlobBufferFactory *blobBufferFactory = nullptr;
        std::string              executable;

        // Whose tagged allocator "d_webToolkit" the toolkit comes from
        // (null: the holder's allocator).
        kyrma::Allocator        *allocator = nullptr;

        // Sends a generic error report (message, module, type, isFatal);
        // false when there is no reporter (nothing was sent).
        std::function<bool(const std::string &, const std::string &, const std::string &, bool)>
            reporter;
    };

    // Makes the toolkit from `services` in `allocator`; throws what the
    // load throws.  Empty: `vusm::WebToolkit`'s loading constructor.
    typedef std::function<kyrma::ManagedPtr<vusm::WebToolkit>(const Services &,
                                                              kyrma::Allocator *)>
        Maker;

    // `allocator` null: the default allocator.
    explicit WebToolkitHolder(kyrma::Allocator *allocator = nullptr);
    WebToolkitHolder(const Maker &maker, kyrma::Allocator *allocator = nullptr);
    WebToolkitHolder(const WebToolkitHolder &)            = delete;
    WebToolkitHolder &operator=(const WebToolkitHolder &) = delete;
    ~WebToolkitHolder();

    // The toolkit, made on the first call (see above).
    vusm::WebToolkit *webToolkit(const Services &services);

    // The toolkit when made, else null.
    vusm::WebToolkit *get() const { return d_toolkit.get(); }

    // Releases the toolkit.
    void reset();

    // Sleeps `microseconds` in whole milliseconds (through the sleep that
    // `setSleep` installed).
    static void sleepMicroseconds(unsigned int microseconds);

    // Replaces the sleep (tests); null: a real sleep.
    static void setSleep(void (*sleep)(unsigned int milliseconds));

  private:
    kyrma::Allocator                  *d_allocator_p;
    Maker                              d_maker;
    kyrma::ManagedPtr<vusm::WebToolkit> d_toolkit;
};

}  // namespace vusapp

#endif
