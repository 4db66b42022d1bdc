#include <gaxm_moduledefinerutil.h>

#include <gaxm_globalsutil.h>
#include <gaxm_scriptenvironmenttestutil.h>

#include <zukt_callcontext.h>
#include <zukt_scriptvalue.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// A kernel module with nothing defined yet.
gaxm::ScriptEnvironmentTestUtil::Options bareKernel()
{
    gaxm::ScriptEnvironmentTestUtil::Options options;
    options.d_defineKernelGlobals = false;
    return options;
}

TEST(ModuleDefinerUtilTest, XmlDecoderByOptions)
{
    kemma::LocalSequentialAllocator<1024> arena;
    struct {
        int         d_line;
        kemd::Datum d_legacy;  // undefined: the key left out
        bool        d_object;
    } cases[] = {
        {__LINE__, kemd::Datum::createBoolean(true), true},
        {__LINE__, kemd::Datum::createInteger(2), true},
        {__LINE__, kemd::Datum::copyString("yes", &arena), true},
        {__LINE__, kemd::Datum::createDouble(std::nan("")), true},
        {__LINE__, kemd::Datum::createBoolean(false), false},
        {__LINE__, kemd::Datum::createInteger(0), false},
        {__LINE__, kemd::Datum::createDouble(0.0), false},
        {__LINE__, kemd::Datum::copyString("", &arena), false},
        {__LINE__, kemd::Datum::createNull(), false},
        {__LINE__, zukt::ScriptValue::undefined(), false},
    };
    for (const auto &c : cases) {
        gaxm::ScriptEnvironmentTestUtil env(bareKernel());
        kemd::ManagedDatum              options(&arena);
        if (zukt::ScriptValue::isUndefined(c.d_legacy)) {
            kemd::DatumMapBuilder other(1, &arena);
            other.pushBack("other", kemd::Datum::createBoolean(true));
            options.adopt(other.commit());
        }
        else {
            options.adopt(gaxm::GlobalsUtil::makeLegacyDefineOptions(
                                                     &arena, c.d_legacy));
        }
        zukt::CallContext holder(&arena);
        EXPECT_EQ(0, gaxm::ModuleDefinerUtil::defineXmlDecoder(
                         &holder, &env.kernel(), options.datum()))
            << "line " << c.d_line;
        EXPECT_FALSE(holder.hasError());
        EXPECT_EQ(c.d_object ? "object undefined" : "undefined function",
                  env.evaluate("typeof kernel.xmlDecoder + ' ' +"
                               " typeof kernel.decode"))
            << "line " << c.d_line;
        // Either form decodes.
        EXPECT_EQ("a", env.evaluate(c.d_object
                                        ? "kernel.xmlDecoder.decode('<a/>').name"
                                        : "kernel.decode('<a/>').name"))
            << "line " << c.d_line;
    }
    // Options that are not a map take the function.
    gaxm::ScriptEnvironmentTestUtil env(bareKernel());
    zukt::CallContext               holder(&arena);
    EXPECT_EQ(0, gaxm::ModuleDefinerUtil::defineXmlDecoder(
                     &holder, &env.kernel(), kemd::Datum::createBoolean(true)));
    EXPECT_EQ("function", env.evaluate("typeof kernel.decode"));
    EXPECT_EQ("Type Error: expected 'string', but received 'integer' from "
              "arguments[0]",
              env.evaluate("try { kernel.decode(1) } catch (e) { e.message }"));
}

TEST(ModuleDefinerUtilTest, ZlibAndBson)
{
    gaxm::ScriptEnvironmentTestUtil env(bareKernel());
    EXPECT_EQ(0, gaxm::ModuleDefinerUtil::defineBson(&env.kernel(),
                                                     &env.objectFactory()));
    EXPECT_EQ(0, gaxm::ModuleDefinerUtil::defineZlib(&env.kernel(),
                                                     &env.objectFactory()));
    EXPECT_EQ("BSON,zlib", env.evaluate("Object.keys(kernel).join()"));
    EXPECT_EQ("Native$BsonUtil Native$gaxa::ZlibAdapter",
              env.evaluate("Object.getPrototypeOf(kernel.BSON).constructor.name"
                           " + ' ' + Object.getPrototypeOf(kernel.zlib)"
                           ".constructor.name"));
}

}  // close unnamed namespace
