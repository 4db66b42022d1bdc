#ifndef INCLUDED_GAXM_MODULEDEFINERUTIL
#define INCLUDED_GAXM_MODULEDEFINERUTIL

// The definers of the kernel module's built-in module objects: each makes
// one utility object with the module's engine and allocator (tagged with
// the object's name while allocation tagging is on; "XmlDecoder" for the
// XML decoder), defines it on the module under that name and returns the
// definition's result (`gaxt::Module::addObjectValue`: 0 on success).  An
// object the engine cannot wrap ends the process (`zuki::FactoryUtil::
// create`), but for the XML decoder, whose definer reports it instead.
//
// `defineXmlDecoder` reads its options: a map whose "legacyDefine" is
// truthy (anything but undefined, null, false, integer 0, double 0 or the
// empty string; NaN is truthy) defines the object "xmlDecoder" (script
// class "XMLDecoder", method "decode"); any other options define the plain
// function "decode(text)" instead.  It returns 0, or 1 with "Failed to
// construct object of type '<type>'" (code 1) in `holder` when the engine
// could not wrap the decoder (nothing is defined then).
//
// Requires: the module was not disposed; its engine is entered.
// Thread safety: the script thread.
//
//   gaxm::ModuleDefinerUtil::defineChaos(&kernel);   // "chaos"

namespace gaxt {
class Module;
}
namespace kemd {
class Datum;
}
namespace zuki {
class ObjectFactory;
}
namespace zukt {
class CallContext;
}

namespace gaxm {

struct ModuleDefinerUtil {
    // Defines "xmlDecoder" or "decode" as `options` say (see above).
    static int defineXmlDecoder(zukt::CallContext *holder,
                                gaxt::Module      *module,
                                const kemd::Datum &options);

    // Defines "chaos", a `gaxa::ChaosUtil` (tag "chaos").
    static int defineChaos(gaxt::Module *module);

    // Defines "zlib", a `gaxa::ZlibAdapter` making Blobs through
    // `objectFactory` (tag "zlib").
    static int defineZlib(gaxt::Module              *module,
                          const zuki::ObjectFactory *objectFactory);

    // Defines "BSON", a `gaxa::BsonUtil` making Blobs through
    // `objectFactory` (tag "BSON").
    static int defineBson(gaxt::Module              *module,
                          const zuki::ObjectFactory *objectFactory);

    // Whether `value` counts as true for the definers' options.
    static bool isTruthy(const kemd::Datum &value);
};

}  // namespace gaxm

#endif
