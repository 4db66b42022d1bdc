#include <gaxa_scriptcontext.h>

#include <gaxm_scriptenvironmenttestutil.h>
#include <gaxt_module.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ScriptContextTest, RunsAndKeepsItsOwnGlobals)
{
    gaxm::ScriptEnvironmentTestUtil env;
    struct Case {
        const char *d_source;
        const char *d_expected;
    } cases[] = {
        {"kernel.SharedScriptContext().executeScript('sum.js', '1 + 2')", "3"},
        {"var c = kernel.SharedScriptContext();"
         "c.executeScript('decl.js', 'var x = 5');"
         "[c.global('x'), typeof x].join()",
         "5,undefined"},
        {"var c = application.ScriptContext(); c.setGlobal('y', 'why');"
         "c.executeScript('read.js', 'y + y')",
         "whywhy"},
        {"var c = kernel.SharedScriptContext(); c.setGlobal('z');"
         "[c.executeScript('z.js', 'typeof z'), typeof c.global('never')].join()",
         "undefined,undefined"},
        {"kernel.SharedScriptContext().executeScript('u.js', \"'\xC3\xA9'\")",
         "\xC3\xA9"},
        {"kernel.SharedScriptContext().executeScript('u.js', \"'\xC3\xA9'.length\")",
         "1"},
        {"var c = kernel.SharedScriptContext();"
         "c.setDynamicCodeCreationEnabled(false);"
         "c.dynamicCodeCreationEnabled()",
         "true"},
        {"kernel.SharedScriptContext() !== kernel.SharedScriptContext()", "true"},
        {"Object.getPrototypeOf(application.ScriptContext()).constructor.name",
         "Native$ScriptContext"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.d_expected, env.evaluate(c.d_source)) << c.d_source;
    }
}

TEST(ScriptContextTest, FailuresLeaveTheContextUsable)
{
    gaxm::ScriptEnvironmentTestUtil env;
    ASSERT_EQ("ok", env.evaluate("var c = kernel.SharedScriptContext();"
                                        "c.setGlobal('runs', 0); 'ok'"));
    struct Case {
        const char *d_source;
        const char *d_inError1;
        const char *d_inError2;
    } cases[] = {
        {"c.executeScript('broken.js', 'var = ;')", "SyntaxError", "broken.js"},
        {"c.executeScript('thrower.js', 'runs++; throw new Error(\"boom\")')",
         "boom", "thrower.js"},
        {"c.executeScript(1, 'runs++')", "Type Error", "string"},
        {"c.executeScript('missing.js')", "Type Error", "string"},
        {"c.setDynamicCodeCreationEnabled(0)", "Type Error", "bool"},
        {"c.global(7)", "Type Error", "string"},
        {"c.executeScript.call({}, 'x.js', 'runs++')",
         "gaxa::ScriptContext", "bad 'this' argument"},
        {"c.global.call(kernel.Capabilities, 'runs')", "gaxa::ScriptContext",
         "bad 'this' argument"},
    };
    for (const Case &c : cases) {
        const std::string text = env.evaluate(c.d_source);
        EXPECT_EQ(0u, text.find("error ")) << c.d_source << ": " << text;
        EXPECT_NE(std::string::npos, text.find(c.d_inError1))
            << c.d_source << ": " << text;
        EXPECT_NE(std::string::npos, text.find(c.d_inError2))
            << c.d_source << ": " << text;
    }
    // Only the throwing script ran.
    EXPECT_EQ("1", env.evaluate("c.global('runs')"));
}

TEST(ScriptContextTest, BlobSources)
{
    gaxm::ScriptEnvironmentTestUtil env;
    ASSERT_EQ("ok", env.evaluate(
        "var c = kernel.SharedScriptContext();"
        "function blob(text) { var b = kernel.Blob(); b.setFromText(text);"
        " return b; }"
        // Several blob buffers: the source is gathered from them.
        "var long = 'var n = 0;' + new Array(3001).join('n += 1;') + 'n';"
        "var pieces = blob('var m = 4;').concat(blob(' m * 10'));"
        "'ok'"));
    struct Case {
        const char *d_source;
        const char *d_expected;
    } cases[] = {
        {"c.executeScriptBlob('a.js', blob('1 + 2'), false)", "3"},
        {"c.executeScriptBlob('a.js', blob('1 + 2'), true)", "3"},
        // The prefix alone: the directive is an expression statement, so
        // the engine completes with its text.
        {"c.executeScriptBlob('e.js', kernel.Blob(), true)", "use strict"},
        {"typeof c.executeScriptBlob('e.js', kernel.Blob(), false)",
         "undefined"},
        {"c.executeScriptBlob('s.js', blob('undeclared = 5; \\'ran\\''),"
         " false)",
         "ran"},
        {"c.executeScriptBlob('t.js', blob('(function () { return this;"
         " })() === undefined'), true)",
         "true"},
        {"c.executeScriptBlob('t.js', blob('(function () { return this;"
         " })() === undefined'), false)",
         "false"},
        {"c.executeScriptBlob('u.js', blob(\"'\xC3\xA9'.length\"), true)",
         "1"},
        {"blob(long).numBytes() > 16384", "true"},
        {"c.executeScriptBlob('l.js', blob(long), false)", "3000"},
        {"c.executeScriptBlob('l.js', blob(long), true)", "3000"},
        {"c.executeScriptBlob('p.js', pieces, false)", "40"},
        {"[c.global('m'), typeof m].join()", "4,undefined"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.d_expected, env.evaluate(c.d_source)) << c.d_source;
    }

    ASSERT_EQ("0", env.evaluate("c.setGlobal('runs', 0); c.global('runs')"));
    struct Failure {
        const char *d_source;
        const char *d_inError1;
        const char *d_inError2;
    } failures[] = {
        {"c.executeScriptBlob('strict.js', blob('runs++; undeclared2 = 5'),"
         " true)",
         "ReferenceError", "strict.js"},
        {"c.executeScriptBlob('n.js', blob('runs++'), 1)", "Type Error",
         "bool"},
        {"c.executeScriptBlob('n.js', blob('runs++'))", "Type Error",
         "undefined"},
        {"c.executeScriptBlob('n.js', 'runs++', false)", "Type Error",
         "gaxa::Blob"},
        {"c.executeScriptBlob.call({}, 'n.js', blob('runs++'), false)",
         "gaxa::ScriptContext", "bad 'this' argument"},
    };
    for (const Failure &c : failures) {
        const std::string text = env.evaluate(c.d_source);
        EXPECT_EQ(0u, text.find("error ")) << c.d_source << ": " << text;
        EXPECT_NE(std::string::npos, text.find(c.d_inError1))
            << c.d_source << ": " << text;
        EXPECT_NE(std::string::npos, text.find(c.d_inError2))
            << c.d_source << ": " << text;
    }
    // Only the strict script ran (and stopped at the undeclared name).
    EXPECT_EQ("1", env.evaluate("c.global('runs')"));
}

TEST(ScriptContextTest, DisposedWithItsRegistry)
{
    gaxm::ScriptEnvironmentTestUtil env;
    ASSERT_EQ("2", env.evaluate("var kept = application.ScriptContext();"
                                "kept.executeScript('a.js', '2')"));
    env.application().dispose();
    for (const char *source : {"kept.executeScript('a.js', '2')",
                               "kept.global('x')",
                               "kept.dynamicCodeCreationEnabled()"}) {
        const std::string text = env.evaluate(source);
        EXPECT_NE(std::string::npos,
                  text.find("The object has already been garbage collected."))
            << source << ": " << text;
    }
    // The kernel's contexts are not in that registry.
    EXPECT_EQ("4", env.evaluate(
                 "kernel.SharedScriptContext().executeScript('b.js', '2 + 2')"));
}

}  // namespace
