#ifndef INCLUDED_ZUKI_FACTORYUTIL
#define INCLUDED_ZUKI_FACTORYUTIL

// How native code creates script objects of bound classes, and the errors
// of that.  A native class is known by its run-time type name
// (`zuku::TypeNameUtil`), which the texts below contain.
//
// Thread safety: the script thread only.
//
//   if (!object) {
//       zuki::FactoryUtil::setConstructionError(
//                      context, zuku::TypeNameUtil::name<gaxa::Blob>());
//   }

#include <string_view>

namespace zukt {
class CallContext;
}

namespace zuki {

struct FactoryUtil {
    // UNSPECIFIED_ERROR: "Failed to construct object of type '<typeName>'"
    // (a constructor function whose object the engine could not wrap).
    static void setConstructionError(zukt::CallContext *context,
                                     std::string_view   typeName);
};

}  // namespace zuki

#endif
