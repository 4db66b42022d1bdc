#include <gaxa_bsonutil.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <string>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace gaxa_bsonutil_test {
namespace {

// The environment with `B` the kernel's "BSON" and the helpers `hex(b)`,
// `fromHex(h)`, `rt(v)` (JSON of the round trip) and `err(f)`.
struct Fixture {
    Fixture()
    {
        d_env.evaluate(
            "var B = kernel.BSON;"
            "function hex(b) { return b.peekAllBytes().map(function (x) {"
            "  return ('0' + x.toString(16)).slice(-2); }).join(''); }"
            "function fromHex(h) { var a = [];"
            "  for (var i = 0; i < h.length; i += 2)"
            "    a.push(parseInt(h.substr(i, 2), 16));"
            "  var b = kernel.Blob(); b.setFromBytes(a); return b; }"
            "function rt(v) { return JSON.stringify(B.deserialize("
            "  B.serialize(v))); }"
            "function err(f) { try { f(); return 'no error'; }"
            "  catch (e) { return String(e.message || e); } }");
    }

    std::string eval(const std::string &source)
    {
        const std::string text = d_env.evaluate(source);
        return text.substr(0, text.find('\n'));
    }

    gaxm::ScriptEnvironmentTestUtil d_env;
};

TEST(BsonUtilTest, RootForm)
{
    Fixture f;
    EXPECT_EQ("Native$BsonUtil deserialize,serialize",
              f.eval("Object.getPrototypeOf(B).constructor.name + ' ' +"
                     "Object.getOwnPropertyNames(Object.getPrototypeOf(B))"
                     ".filter(function (n) { return n != 'constructor'; })"
                     ".sort().join()"));
    // 5: one int32 element under the empty name.
    EXPECT_EQ("0b00000010000500000000", f.eval("hex(B.serialize(5))"));
    EXPECT_EQ("5", f.eval("B.deserialize(B.serialize(5))"));
    // A map of two entries is the document itself.
    EXPECT_EQ("150000001061000100000002620002000000780000",
              f.eval("hex(B.serialize({a: 1, b: 'x'}))"));
    EXPECT_EQ("{\"a\":1,\"b\":\"x\"}", f.eval("rt({a: 1, b: 'x'})"));
    // A map whose only key is empty is wrapped once more.
    EXPECT_EQ("{\"\":7}", f.eval("rt({'': 7})"));
    EXPECT_EQ("7", f.eval("rt(7)"));
    // undefined and null: the same document.
    EXPECT_EQ("true null", f.eval("(hex(B.serialize(undefined)) =="
                                  " hex(B.serialize(null))) + ' ' + rt(null)"));
    EXPECT_EQ("true", f.eval("hex(B.serialize()) == hex(B.serialize(null))"));
}

TEST(BsonUtilTest, RoundTripsAcrossBuffers)
{
    Fixture f;
    // Values larger than the 256-byte test buffers, nested, with every
    // plain kind; undefined and function members are left out of maps.
    const char *cases[] = {
        "[1, 'two', 3.5, true, false, null, [], {}]",
        "{s: 'x'.repeat(1000), n: [1, [2, [3, {deep: 'y'.repeat(300)}]]]}",
        "{'': {'': 1}}",
        "'text ' + 'z'.repeat(700)",
        "-2147483648",
        "1e300",
        "{a: undefined, f: function () {}, b: 2}",
    };
    for (const char *value : cases) {
        const std::string expected =
            f.eval(std::string("JSON.stringify(") + value + ")");
        EXPECT_EQ(expected, f.eval(std::string("rt(") + value + ")")) << value;
    }
    EXPECT_EQ("[null,1]", f.eval("rt([undefined, 1])"));
}

TEST(BsonUtilTest, Failures)
{
    Fixture f;
    EXPECT_EQ("stream error: reached EOF",
              f.eval("err(function () { B.deserialize(kernel.Blob()); })"));
    EXPECT_EQ("invalid bson: bad document size",
              f.eval("err(function () { B.deserialize("
                     "fromHex('0300000000')); })"));
    // Bytes after a document: the value still comes.
    EXPECT_EQ("5", f.eval("B.deserialize(fromHex('0b00000010000500000000ffff'))"));
    EXPECT_EQ("Type Error: expected 'gaxa::Blob', but received 'string' from "
              "arguments[0]",
              f.eval("err(function () { B.deserialize('x'); })"));
    EXPECT_EQ("Type Error: expected 'gaxa::Blob', but received 'undefined' "
              "from arguments[0]",
              f.eval("err(function () { B.deserialize(); })"));
    // A value with no plain form: the clone's text, no Blob.
    const std::string text = f.eval(
        "var o = {}; o.self = o; err(function () { B.serialize(o); })");
    EXPECT_EQ(0u, text.find("While cloning value reached from <root>"))
        << text;
}

}  // close unnamed namespace
}  // close namespace gaxa_bsonutil_test
