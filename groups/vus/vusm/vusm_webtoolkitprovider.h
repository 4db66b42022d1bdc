#ifndef INCLUDED_VUSM_WEBTOOLKITPROVIDER
#define INCLUDED_VUSM_WEBTOOLKITPROVIDER

// The one way to the process's web toolkit: the terminal application
// implements it and creates the toolkit on the first request.
//
// Thread safety: the script thread only.
//
//   vusm::WebToolkit *toolkit = provider->webToolkit();   // may throw the load failure

namespace vusm {

class WebToolkit;

class WebToolkitProvider {
  public:
    virtual ~WebToolkitProvider();

    // The process's toolkit, created (and loaded) on the first call; the
    // provider keeps it.  A load failure passes out as the toolkit's
    // exception.
    virtual WebToolkit *webToolkit() = 0;
};

}  // namespace vusm

#endif
