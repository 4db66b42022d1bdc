#ifndef INCLUDED_VUSA_KVOPERFTOOLSUTIL
#define INCLUDED_VUSA_KVOPERFTOOLSUTIL

// The script face of the optional performance-tools library: the kernel
// module's value object "kvoperf" with the methods
// "getSampledMetricNames" (an array of texts) and "getSampledMetrics" (an
// array of 32-bit integers).  Each asks the library's entry point
// (vibu_perftools.h) for at most 30 entries; without the entry point, or
// when it fills none, the array is empty.
//
// Thread safety: the script thread only.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> kvoperf = zuki::FactoryUtil::create(
//       engine, kyrma::ManagedPtrUtil::make<vusa::KvoPerfToolsUtil>(a, engine, a));

#include <zuki_adaptedobject.h>

namespace kemd {
class ManagedDatum;
}
namespace zukt {
class Blueprint;
}

namespace vusa {

class KvoPerfToolsUtil
: public zuki::AdaptedObject<KvoPerfToolsUtil, KvoPerfToolsUtil, zukp::GarbageCollectable> {
  public:
    // The room offered to the library.
    static constexpr int k_CAPACITY = 30;

    KvoPerfToolsUtil(zukp::Engine *engine, kyrma::Allocator *basicAllocator = nullptr);

    // The class description: the two methods.
    static void blueprint(zukt::Blueprint *blueprint);

    kemd::Datum getSampledMetricNames(kemd::ManagedDatum *result);
    kemd::Datum getSampledMetrics(kemd::ManagedDatum *result);
};

}  // namespace vusa

#endif
