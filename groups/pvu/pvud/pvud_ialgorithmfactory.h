#ifndef INCLUDED_PVUD_IALGORITHMFACTORY
#define INCLUDED_PVUD_IALGORITHMFACTORY

// The COM interface through which a native algorithm library makes its
// algorithms: the contract plug-in authors compile against, so its
// identifier and operation order never change.  The data layer judges a
// creation by the algorithm pointer it gets back, not by the result code.
//
// Thread safety: the plug-in's; the data layer calls on the script thread.
//
//   IAlgorithm *algorithm = nullptr;
//   factory->createAlgorithm(parameters, &algorithm);
//   if (algorithm) { ... algorithm->Release(); }

#include <wincom_unknown.h>

// The algorithm and parameter interfaces a creation passes
// (pvud_ialgorithm.h, pvud_ialgorithmpropertybag.h).
struct IAlgorithm;
struct IAlgorithmPropertyBag;

// {09684345-0A66-42D1-A532-4D8A873FD7D2}
inline constexpr IID IID_IAlgorithmFactory = {
    0x09684345, 0x0A66, 0x42D1, {0xA5, 0x32, 0x4D, 0x8A, 0x87, 0x3F, 0xD7, 0xD2}};

struct IAlgorithmFactory : IUnknown {
    // Slot 3 belongs to the plug-in; the data layer never calls it.
    virtual HRESULT reserved() = 0;

    // Slot 4: a new algorithm for `parameters` into `*algorithm` (null when
    // none was made).
    virtual HRESULT createAlgorithm(IAlgorithmPropertyBag *parameters,
                                    IAlgorithm           **algorithm) = 0;

  protected:
    ~IAlgorithmFactory() = default;
};

inline const IID &comInterfaceId(const IAlgorithmFactory *) { return IID_IAlgorithmFactory; }

#endif
