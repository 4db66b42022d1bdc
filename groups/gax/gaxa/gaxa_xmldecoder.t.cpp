#include <gaxa_xmldecoder.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <string>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace gaxa_xmldecoder_test {
namespace {

struct Fixture {
    Fixture()
    {
        d_env.evaluate(
            "var X = kernel.xmlDecoder;"
            "function js(t) { return JSON.stringify(X.decode(t)); }"
            "function err(f) { try { f(); return 'no error'; }"
            "  catch (e) { return String(e.message || e); } }");
    }

    std::string eval(const std::string &source)
    {
        const std::string text = d_env.evaluate(source);
        return text.substr(0, text.find('\n'));
    }

    // The JSON of the record decoded from `xml` (a JavaScript literal).
    std::string decode(const std::string &xml)
    {
        return eval("js(" + xml + ")");
    }

    gaxm::ScriptEnvironmentTestUtil d_env;
};

TEST(XMLDecoderTest, Records)
{
    // "line" and "column" are the reader's, taken while it stands on the
    // start tag: the column is where that tag ends.
    Fixture f;
    EXPECT_EQ("Native$XMLDecoder decode",
              f.eval("Object.getPrototypeOf(X).constructor.name + ' ' +"
                     "Object.getOwnPropertyNames(Object.getPrototypeOf(X))"
                     ".filter(function (n) { return n != 'constructor'; })"
                     ".join()"));
    struct {
        int         d_line;
        const char *d_xml;
        const char *d_json;
    } cases[] = {
        {__LINE__, "'<a x=\"1\">hi</a>'",
         "{\"name\":\"a\",\"namespace\":\"\",\"line\":1,\"column\":10,"
         "\"attributes\":[{\"name\":\"x\",\"value\":\"1\",\"namespace\":\"\"}],"
         "\"contents\":[\"hi\"]}"},
        // Self-closing: no "contents"; start and end tag: an empty array.
        {__LINE__, "'<a/>'",
         "{\"name\":\"a\",\"namespace\":\"\",\"line\":1,\"column\":5,"
         "\"attributes\":[]}"},
        {__LINE__, "'<a></a>'",
         "{\"name\":\"a\",\"namespace\":\"\",\"line\":1,\"column\":4,"
         "\"attributes\":[],\"contents\":[]}"},
        // A declaration and comments are skipped; blank text dropped,
        // text with letters kept whole, CDATA kept even when blank.
        {__LINE__,
         "'<?xml version=\"1.0\"?>\\n<!-- c -->\\n<r>\\n  <b> x </b>"
         "<!-- c --><![CDATA[  ]]>\\n</r>\\n<!-- end -->'",
         "{\"name\":\"r\",\"namespace\":\"\",\"line\":3,\"column\":4,"
         "\"attributes\":[],\"contents\":[{\"name\":\"b\",\"namespace\":\"\","
         "\"line\":4,\"column\":6,\"attributes\":[],\"contents\":[\" x \"]},"
         "{\"CDATA\":\"  \"}]}"},
        // A prefixed element: local name and URI; its unprefixed attribute
        // has no namespace, a prefixed one the prefix's.
        {__LINE__,
         "'<p:e xmlns:p=\"urn:p\" a=\"1\" p:b=\"2\"/>'",
         "{\"name\":\"e\",\"namespace\":\"urn:p\",\"line\":1,\"column\":37,"
         "\"attributes\":[{\"name\":\"p\",\"value\":\"urn:p\","
         "\"namespace\":\"http://www.w3.org/2000/xmlns/\"},"
         "{\"name\":\"a\",\"value\":\"1\",\"namespace\":\"\"},"
         "{\"name\":\"b\",\"value\":\"2\",\"namespace\":\"urn:p\"}]}"},
        // Nothing is converted.
        {__LINE__, "'<n v=\"007\">1.50</n>'",
         "{\"name\":\"n\",\"namespace\":\"\",\"line\":1,\"column\":12,"
         "\"attributes\":[{\"name\":\"v\",\"value\":\"007\",\"namespace\":\"\"}],"
         "\"contents\":[\"1.50\"]}"},
        // Comments alone: an empty map.
        {__LINE__, "'<!-- only --> <!-- comments -->'", "{}"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.d_json, f.decode(c.d_xml)) << "line " << c.d_line;
    }
    EXPECT_EQ("number number", f.eval("var r = X.decode('<a/>');"
                                      "typeof r.line + ' ' + typeof r.column"));
}

TEST(XMLDecoderTest, Failures)
{
    struct {
        int         d_line;
        std::string d_xml;
        int         d_code;
        const char *d_textStart;
    } cases[] = {
        {__LINE__, "", 1, ""},
        {__LINE__, "  \n\t ", 1, ""},
        {__LINE__, "<a><b></a>", -1, "XML reader error ["},
        {__LINE__, "<a>", -1, "XML reader error ["},
        {__LINE__, "<q:a/>", -1, "XML reader error ["},
        // The reader itself refuses a second root and text before it.
        {__LINE__, "<a/><b/>", -1, "XML reader error [1,6]: 'Only one root"},
        {__LINE__, "text<a/>", -1, "XML reader error [1,1]: 'No root element'"},
        {__LINE__, "<!-- c", -1, "XML reader error ["},
        {__LINE__, "<?pi x?><a/>", -2,
         "unexpected xml node type: NODE_TYPE_PROCESSING_INSTRUCTION"},
        {__LINE__, "<a><?pi x?></a>", -2,
         "unknown xml node type: NODE_TYPE_PROCESSING_INSTRUCTION"},
        {__LINE__, std::string(1024, '<') + "", -1, "XML reader error ["},
    };
    for (const auto &c : cases) {
        kemd::ManagedDatum result;
        const kemd::Datum  value =
            gaxa::XMLDecoder::decodeString(&result, c.d_xml);
        ASSERT_EQ(kemd::Datum::e_ERROR, value.type()) << "line " << c.d_line;
        EXPECT_EQ(c.d_code, value.theError().code()) << "line " << c.d_line;
        const std::string text(value.theError().message());
        EXPECT_EQ(0u, text.find(c.d_textStart))
            << "line " << c.d_line << ": " << text;
        if (!*c.d_textStart) {
            EXPECT_EQ("", text) << "line " << c.d_line;
        }
    }
}

TEST(XMLDecoderTest, NestingCeiling)
{
    // 1024 levels decode; one more fails instead of running the stack out.
    for (int depth : {1024, 1025, 100000}) {
        std::string xml;
        for (int i = 0; i < depth; ++i) {
            xml += "<e>";
        }
        for (int i = 0; i < depth; ++i) {
            xml += "</e>";
        }
        kemd::ManagedDatum result;
        const kemd::Datum  value = gaxa::XMLDecoder::decodeString(&result, xml);
        if (depth <= 1024) {
            EXPECT_EQ(kemd::Datum::e_MAP, value.type()) << depth;
        }
        else {
            ASSERT_EQ(kemd::Datum::e_ERROR, value.type()) << depth;
            EXPECT_EQ(-3, value.theError().code());
            EXPECT_EQ("elements nested deeper than 1024 levels",
                      std::string(value.theError().message()));
        }
    }
}

TEST(XMLDecoderTest, ReaderErrorsReachScripts)
{
    Fixture f;
    const std::string text = f.eval("err(function () { X.decode('<a>\\n<b'); })");
    EXPECT_EQ(0u, text.find("XML reader error [2,")) << text;
    EXPECT_EQ("[]", f.eval("try { X.decode(''); 'no error' }"
                           " catch (e) { '[' + e.message + ']' }"));
    EXPECT_EQ("Type Error: expected 'string', but received 'integer' from "
              "arguments[0]",
              f.eval("err(function () { X.decode(5); })"));
}

}  // close unnamed namespace
}  // close namespace gaxa_xmldecoder_test
