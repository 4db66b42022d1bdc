#include <gaxm_moduledefinerutil.h>

#include <gaxa_bsonutil.h>
#include <gaxa_chaosutil.h>
#include <gaxa_xmldecoder.h>
#include <gaxa_zlibadapter.h>
#include <gaxt_module.h>

#include <mefma_taggedallocatorutil.h>
#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_scriptvalue.h>
#include <zuku_callutil.h>
#include <zuku_typenameutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <cmath>
#include <string>
#include <string_view>

namespace gaxm {

int ModuleDefinerUtil::defineXmlDecoder(zukt::CallContext *holder,
                                        gaxt::Module      *module,
                                        const kemd::Datum &options)
{
    const kemd::Datum *legacy = options.type() == kemd::Datum::e_MAP
                                    ? options.theMap().find("legacyDefine")
                                    : nullptr;
    if (legacy && isTruthy(*legacy)) {
        kyrma::ManagedPtr<zukp::ScriptObject> object =
            gaxa::XMLDecoder::tryCreate(
                module->engine(),
                mefma::TaggedAllocatorUtil::allocatorFor(module->allocator(),
                                                         "XmlDecoder"));
        if (!object) {
            holder->setError(
                1, "Failed to construct object of type '"
                       + std::string(zuku::TypeNameUtil::name<gaxa::XMLDecoder>())
                       + "'");
            return 1;
        }
        module->addObjectValue("xmlDecoder", object.get());
        return 0;
    }
    module->addFunction(
        "decode",
        [](zukp::ScriptObject *, zukt::CallContext *context,
           const zukt::CallArgs &arguments) {
            return zuku::CallUtil::invokeFunction(
                [](kemd::ManagedDatum *result, std::string_view text) {
                    return gaxa::XMLDecoder::decodeString(result, text);
                },
                context, arguments);
        });
    return 0;
}

int ModuleDefinerUtil::defineChaos(gaxt::Module *module)
{
    kyrma::ManagedPtr<zukp::ScriptObject> object = gaxa::ChaosUtil::create(
        module->engine(),
        mefma::TaggedAllocatorUtil::allocatorFor(module->allocator(), "chaos"));
    return module->addObjectValue("chaos", object.get());
}

int ModuleDefinerUtil::defineZlib(gaxt::Module              *module,
                                  const zuki::ObjectFactory *objectFactory)
{
    kyrma::ManagedPtr<zukp::ScriptObject> object = gaxa::ZlibAdapter::create(
        module->engine(), objectFactory,
        mefma::TaggedAllocatorUtil::allocatorFor(module->allocator(), "zlib"));
    return module->addObjectValue("zlib", object.get());
}

int ModuleDefinerUtil::defineBson(gaxt::Module              *module,
                                  const zuki::ObjectFactory *objectFactory)
{
    kyrma::ManagedPtr<zukp::ScriptObject> object = gaxa::BsonUtil::create(
        module->engine(), objectFactory,
        mefma::TaggedAllocatorUtil::allocatorFor(module->allocator(), "BSON"));
    return module->addObjectValue("BSON", object.get());
}

bool ModuleDefinerUtil::isTruthy(const kemd::Datum &value)
{
    switch (value.type()) {
      case kemd::Datum::e_NIL:
        return false;
      case kemd::Datum::e_BOOLEAN:
        return value.theBoolean();
      case kemd::Datum::e_INTEGER:
        return value.theInteger() != 0;
      case kemd::Datum::e_INTEGER64:
        return value.theInteger64() != 0;
      case kemd::Datum::e_DOUBLE:
        return value.theDouble() != 0.0 || std::isnan(value.theDouble());
      case kemd::Datum::e_STRING:
        return !value.theString().empty();
      case kemd::Datum::e_USERDEFINED:
        return !zukt::ScriptValue::isUndefined(value);
      default:
        return true;
    }
}

}  // namespace gaxm
