#ifndef INCLUDED_MEJXA_TARNEXADAPTER
#define INCLUDED_MEJXA_TARNEXADAPTER

// The script class "TarnexAdapter" with one method, "parse"(text): the
// syntax tree of a worksheet formula as a datum, {"data": the root node,
// "position": its position}.  Every call parses with a fresh worksheet
// runtime and keeps nothing; the parser's error list is dropped, so a text
// that does not parse gives the unset root's error node ("data":
// {"typeID": "Error", "value": "Encountered unset Variant"}) and the call
// itself succeeds.  A non-string argument is the binding layer's
// conversion error.  The terminal publishes one instance as the kernel
// value "TarnexUtil".
//
// Thread safety: the script thread.
//
//   auto adapter = kyrma::ManagedPtrUtil::make<mejxa::TarnexAdapter>(a, engine, a);
//   // script: TarnexUtil.parse("SUM(1, 2)").data.typeID

#include <zuki_adaptedobject.h>

#include <string_view>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}
namespace zukp {
class Engine;
}
namespace zukt {
class Blueprint;
}

namespace mejxa {

class TarnexAdapter : public zuki::AdaptedObject<TarnexAdapter, TarnexAdapter> {
  public:
    static constexpr const char k_CLASS_NAME[] = "TarnexAdapter";

    explicit TarnexAdapter(zukp::Engine *engine, kyrma::Allocator *basicAllocator = nullptr);
    ~TarnexAdapter() override;

    // The class name and "parse".
    static void blueprint(zukt::Blueprint *blueprint);

    // The tree of `text` in `*result`, which is returned.
    const kemd::Datum &parse(kemd::ManagedDatum *result, std::string_view text);
};

}  // namespace mejxa

#endif
