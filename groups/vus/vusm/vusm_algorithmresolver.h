#ifndef INCLUDED_VUSM_ALGORITHMRESOLVER
#define INCLUDED_VUSM_ALGORITHMRESOLVER

// The algorithm resolver whose factories come from native algorithm
// libraries.  A script registers each algorithm it wants by library name,
// object name and alias; the data layer then resolves aliases to factories
// (`pvud::AlgorithmFactoryAdaptor` over the library's factory interface).
//
// One resolver holds one library: the first name that loads through the
// DLL registry serves every later registration, whatever name that gives
// (the name then appears only in messages).  A registration that cannot
// find its object, or whose object is no algorithm factory, resets the
// resolver: its factories and its library are released, the registry is
// kept, so a later registration loads a library again.
// Failures go into the script call's result as UNSPECIFIED_ERROR with the
// texts below; nothing is logged.  Every COM reference a registration takes
// is released before it returns; the adaptors keep their own, and each
// factory handed out keeps its library loaded while it lives (its code is
// the library's), beyond a reset or the resolver's end.
//
// Thread safety: the script thread only.
//
//   vusm::AlgorithmResolver resolver(std::move(registry));
//   resolver.registerNativeAlgorithm(&result, "kvographstudy", "MovingAverage", "ma");
//   std::shared_ptr<tuzxa::AlgorithmFactory> factory = resolver.resolve("ma");

#include <tuzxa_algorithmresolver.h>

#include <mefp_dynamiclibraryregistry.h>

#include <kyrma_managedptr.h>

#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kemd {
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}
namespace pvudp {
class Context;
}

namespace vusm {

struct AlgorithmLibrary;

class AlgorithmResolver : public tuzxa::AlgorithmResolver {
  public:
    // Takes over `registry` (usually a shared reference to the program's
    // DLL registry); no host, no library, no factories.  `allocator` null:
    // the default.
    explicit AlgorithmResolver(kyrma::ManagedPtr<mefp::DynamicLibraryRegistry> registry,
                               kyrma::Allocator *allocator = nullptr);

    AlgorithmResolver(const AlgorithmResolver &)            = delete;
    AlgorithmResolver &operator=(const AlgorithmResolver &) = delete;

    // Clears the factories, then releases the library, then the registry.
    ~AlgorithmResolver() override;

    // Registers the object `objectName` of the library (loaded as `dllName`
    // when the resolver holds none yet) under `alias`.  On failure
    // `*result` becomes the error; on success it is left as it was.  Throws
    // `kitwin::ComError` (E_OUTOFMEMORY) when the object name's BSTR cannot
    // be made.  Errors:
    // - "Failed to load library: '<dllName>'" (no library could be had,
    //   or the resolver was given no registry);
    // - "Failed to get the proc address of the library" and "Failed to get
    //   the library" (the library is released; a later call loads again);
    // - "Failed to retrieve the '<objectName>' object from dll:
    //   '<dllName>'\nAvailable objects in this dll are: \n" and "'<name>'\n"
    //   for each object the library lists (a reset follows);
    // - "Failed to get the iAlgorithmFactory" (a reset follows);
    // - "Alias: '<alias>', already has a registered factory" (the first
    //   factory stays).
    void registerNativeAlgorithm(kemd::ManagedDatum *result,
                                 std::string_view    dllName,
                                 std::string_view    objectName,
                                 std::string_view    alias);

    // The factory registered under `alias`, or empty.
    std::shared_ptr<tuzxa::AlgorithmFactory> resolve(std::string_view alias) override;

    // The data-layer object that contexts made from now on ask (not owned).
    void            setHost(pvudp::Context *host) { d_host_p = host; }
    pvudp::Context *host() const { return d_host_p; }

    // Whether a library (and a registry) is held.
    bool holdsLibrary() const { return bool(d_library); }
    bool holdsRegistry() const { return bool(d_registry); }

  private:
    typedef std::pmr::map<std::pmr::string,
                          std::shared_ptr<tuzxa::AlgorithmFactory>,
                          std::less<>>
        Factories;

    // Clears the factories and releases the library (not the registry).
    void reset();

    // The error text of an object the library does not give.
    static std::string missingObjectMessage(AlgorithmLibrary *library,
                                            std::string_view  objectName,
                                            std::string_view  dllName);

    pvudp::Context                                  *d_host_p;
    kyrma::ManagedPtr<mefp::DynamicLibraryRegistry>  d_registry;
    kyrma::ManagedPtr<mefp::DynamicLibraryHandle>    d_library;
    std::pmr::string                                 d_libraryName;  // as loaded
    Factories                                        d_factories;
};

}  // namespace vusm

#endif
