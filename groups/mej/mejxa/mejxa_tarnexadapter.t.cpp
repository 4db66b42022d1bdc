/*
 * Runs small scripts in a real V8 engine against one adapter object and compares the results as
 * text. The fixture wraps the adapter as a script object, and `run` makes it visible to the script
 * as `TarnexUtil`, so argument conversion and the shape of the returned tree are tested together.
 */
#include <mejxa_tarnexadapter.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>

#include <kyrma_managedptr.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <string>

namespace mejxa_tarnexadapter_t {
namespace {

using zu3u::V8TestUtil;

class TarnexAdapterTest : public ::testing::Test {
  protected:
    TarnexAdapterTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    {
        d_object = zuki::FactoryUtil::create(
            &d_engine, kyrma::ManagedPtrUtil::make<mejxa::TarnexAdapter>(nullptr, &d_engine));
    }

    std::string run(const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), "TarnexUtil", d_object.get(),
                                     source);
    }

    // Order matters: the scope is built from the isolate, and members are destroyed in reverse, so
    // the script object goes before its engine and the handle scope goes last.
    v8::Isolate                          *d_isolate;
    v8::HandleScope                       d_scope;
    zu3i::Engine                          d_engine;
    kyrma::ManagedPtr<zukp::ScriptObject> d_object;
};

TEST_F(TarnexAdapterTest, AFormulaGivesItsTreeWithDataAndPosition)
{
    EXPECT_EQ("data,position", run("Object.keys(TarnexUtil.parse('SUM(1, 2)')).join()"));
    EXPECT_EQ("Function",
              run("TarnexUtil.parse('SUM(1, 2)').data.typeID"));
    EXPECT_EQ("Value", run("TarnexUtil.parse('42').data.typeID"));
    // Each call parses afresh: the same text gives the same tree.
    EXPECT_EQ("true", run("JSON.stringify(TarnexUtil.parse('a + 1')) ==="
                          " JSON.stringify(TarnexUtil.parse('a + 1'))"));
}

TEST_F(TarnexAdapterTest, TextThatDoesNotParseGivesTheUnsetNodeAndNoError)
{
    for (const char *text : {"1 +", "SUM(", ")", ""}) {
        const std::string call = std::string("TarnexUtil.parse('") + text + "')";
        // The node's value may arrive as an object with a message or as plain text; the `||`
        // accepts both.
        EXPECT_EQ("Error Encountered unset Variant",
                  run("var r = " + call + "; r.data.typeID + ' ' +"
                      " (r.data.value.message || r.data.value)"))
            << text;
    }
}

TEST_F(TarnexAdapterTest, ANonStringArgumentIsAConversionError)
{
    // If nothing is thrown the script yields 'no error', which doesn't contain "string", so a
    // silent conversion fails the test.
    EXPECT_NE(std::string::npos,
              run("try { TarnexUtil.parse(3); 'no error' } catch (e) { e.message }")
                  .find("string"));
}

}  // namespace
}  // namespace mejxa_tarnexadapter_t
