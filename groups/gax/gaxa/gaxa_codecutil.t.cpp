/*
 * Exercises the script class from script source run in a test engine and, for the codec options,
 * also straight from C++. Most tests build a Fixture, which leaves the globals C, S and XSD and
 * the helpers rt, text and err in the script context; each test then evaluates source strings and
 * compares the text of the result with a literal. Variables one evaluation declares stay visible
 * to later ones on the same fixture, so the order of the evaluations within a test matters. The
 * option tests use readOptions instead, which runs readCodecOptions on a script value and turns a
 * thrown conversion error into text.
 */
#include <gaxa_codecutil.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <kezm_aggregate.h>
#include <konm_elemtype.h>
#include <konm_fielddesc.h>
#include <konm_recorddef.h>
#include <konm_schema.h>

#include <zuki_factoryutil.h>
#include <zuki_objectwrapper.h>
#include <zukp_scriptobject.h>
#include <kyrma_managedptr.h>

#include <kofber_berdecoderoptions.h>
#include <kofber_berencoderoptions.h>
#include <kofjsn_decoderoptions.h>
#include <kofjsn_encoderoptions.h>
#include <kofxml_decoderoptions.h>
#include <kofxml_encoderoptions.h>
#include <kyqapi_codecoptions.h>

#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zuku_callutil.h>
#include <zuku_reader.h>
#include <zuku_typenameutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Item: one optional field per kind the tests use, an int list and a
// nested Item.
const char k_SCHEMA[] =
    "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
    "<xs:complexType name='Item'><xs:sequence>"
    "<xs:element name='n' type='xs:int' minOccurs='0'/>"
    "<xs:element name='s' type='xs:string' minOccurs='0'/>"
    "<xs:element name='d' type='xs:double' minOccurs='0'/>"
    "<xs:element name='f' type='xs:float' minOccurs='0'/>"
    "<xs:element name='b' type='xs:boolean' minOccurs='0'/>"
    "<xs:element name='bytes' type='xs:base64Binary' minOccurs='0'/>"
    "<xs:element name='when' type='xs:dateTime' minOccurs='0'/>"
    "<xs:element name='at' type='xs:time' minOccurs='0'/>"
    "<xs:element name='list' type='xs:int' minOccurs='0'"
    " maxOccurs='unbounded'/>"
    "<xs:element name='child' type='Item' minOccurs='0'/>"
    "</xs:sequence></xs:complexType>"
    "<xs:element name='Item' type='Item'/>"
    "</xs:schema>";

// The environment with `C` the kernel's "CodecUtil" and `S` the schema
// above parsed from text.
struct Fixture {
    // The globals are declared with var in one evaluation and used by later ones, so the schema
    // must be parsed before a test evaluates anything that names S. The helper err turns a thrown
    // error into a plain string, or gives 'no error' when the function completes, which lets
    // failures be compared like other results.
    Fixture()
    {
        // The schema is pasted between double quotes into script source. That works because
        // k_SCHEMA holds only single quotes and no line breaks; a double quote, a backslash or a
        // newline added to it would break this setup script.
        std::string setup = "var C = kernel.CodecUtil; var XSD = \"";
        setup += k_SCHEMA;
        setup += "\"; var S = C.parseSchemaText(XSD); typeof S";
        // The script ends in typeof S, so a schema that fails to parse is reported here. The
        // expectation is not fatal: the constructor goes on, and later checks that use S would
        // then fail as well.
        EXPECT_EQ("object", d_env.evaluate(setup));
        // A JSON round trip of `v` through `enc` with options `o`.
        d_env.evaluate(
            "function rt(v, enc, o) {"
            "  return JSON.stringify(C.decode(C.encode(v, S, 'Item', enc, o),"
            "                                 S, 'Item', enc, o)); }"
            "function text(b) { return b.peekAllText(); }"
            "function err(f) { try { f(); return 'no error'; }"
            "                  catch (e) { return String(e.message || e); } }");
    }

    // Results come back as text, which is why numbers and booleans are compared with strings such
    // as "true" or "0 false". Tests that need several values join them into one string inside the
    // script.
    std::string eval(const std::string &source)
    {
        return d_env.evaluate(source);
    }

    // Left public because some tests need more than evaluation: a forced garbage collection, a
    // global set from C++, or the engine itself to wrap a native object.
    gaxm::ScriptEnvironmentTestUtil d_env;
};

// Checks what a script can see of the class and its handles: names, methods and object identity.
TEST(CodecUtilTest, ClassAndHandles)
{
    Fixture f;
    // The engine prefixes the names of native classes.
    EXPECT_EQ("Native$CodecUtil", f.eval("C.constructor.name"));
    // Strict equality shows that both names hold one and the same object, not two instances of the
    // class.
    EXPECT_EQ("true", f.eval("kernel.TranslationUtil === C"));
    // The method names are sorted before joining, so the check does not depend on the order in
    // which the blueprint adds them. A method added to the blueprint has to be added here at its
    // alphabetical place.
    EXPECT_EQ("convertFromAggregate,convertToAggregate,createAggregate,decode,"
              "decodeAggregate,encode,encodeAggregate,parseSchema,"
              "parseSchemaText",
              f.eval("Object.getOwnPropertyNames(Object.getPrototypeOf(C))"
                     ".filter(function (n) { return n != 'constructor'; })"
                     ".sort().join()"));
    // The type name inside the angle brackets is taken from TypeNameUtil instead of being spelled
    // out, so the expectation follows whatever name that utility gives the wrapped type.
    const std::string schemaClass =
        "Native$ObjectWrapper<" + std::string(zuku::TypeNameUtil::name<konm_Schema>())
        + ">";
    const std::string aggregateClass =
        "Native$ObjectWrapper<"
        + std::string(zuku::TypeNameUtil::name<kezm_Aggregate>()) + ">";
    EXPECT_EQ(schemaClass, f.eval("S.constructor.name"));
    EXPECT_EQ(aggregateClass,
              f.eval("C.createAggregate(S, 'Item').constructor.name"));
    // Handles have no members, and every call makes a new one.
    EXPECT_EQ("0 false",
              f.eval("var a = C.createAggregate(S, 'Item');"
                     "Object.getOwnPropertyNames(Object.getPrototypeOf(a))"
                     ".filter(function (n) { return n != 'constructor'; })"
                     ".length + ' ' + (a === C.createAggregate(S, 'Item'))"));
}

// Sends each value through encode and decode, then through the four aggregate methods, and expects
// the same JSON text from both routes.
TEST(CodecUtilTest, RoundTripsInEveryEncoding)
{
    Fixture f;
    // Fields come back in schema order; an absent array comes back empty.
    struct Value {
        const char *d_value;
        const char *d_expected;
    } values[] = {
        {"{}", "{\"list\":[]}"},
        {"{n: 5}", "{\"n\":5,\"list\":[]}"},
        {"{b: true, d: 2.5, s: 'h\\u00e9 <&>', n: -2147483648}",
         "{\"n\":-2147483648,\"s\":\"h\xC3\xA9 <&>\",\"d\":2.5,\"b\":true,"
         "\"list\":[]}"},
        {"{list: [1, 2, 3]}", "{\"list\":[1,2,3]}"},
        {"{child: {child: {n: 3}}}",
         "{\"list\":[],\"child\":{\"list\":[],\"child\":{\"n\":3,"
         "\"list\":[]}}}"},
        {"{n: 1, child: {n: 2, child: {s: 'deep'}}}",
         "{\"n\":1,\"list\":[],\"child\":{\"n\":2,\"list\":[],\"child\":"
         "{\"s\":\"deep\",\"list\":[]}}}"},
    };
    // The last two entries repeat JSON and BER in other letter cases, so a full round trip, and
    // not just the name check, is made with names that are not in capitals.
    const char *encodings[] = {"XML", "BER", "JSON", "KONX", "json", "Ber"};
    for (const char *encoding : encodings) {
        for (const Value &v : values) {
            const char *value = v.d_value;
            SCOPED_TRACE(std::string(encoding) + " " + value);
            // The special case is picked by address, as the sixth row of the table: a row inserted
            // before it moves the exception to the wrong value. The encoding is compared exactly,
            // so a lower-case "konx" added to the list would not take this branch.
            if (&v == &values[5] && std::string(encoding) == "KONX") {
                // After the plain field the nested records travel in
                // KONX's first version, which has no null marks: the
                // absent fields come back with their types' unset values.
                EXPECT_EQ("1 2 deep",
                          f.eval(std::string("var o = JSON.parse(rt(") + value
                                 + ", 'KONX')); o.n + ' ' + o.child.n + ' ' "
                                   "+ o.child.child.s"));
                // Leaves out the aggregate route too for this one pair, since its full JSON text
                // would differ from the expected column in the same way.
                continue;
            }
            EXPECT_EQ(v.d_expected, f.eval(std::string("rt(") + value + ", '"
                                           + encoding + "')"));
            // The same through the aggregate methods.
            EXPECT_EQ(v.d_expected,
                      f.eval(std::string("JSON.stringify(C.convertFromAggregate("
                                         "C.decodeAggregate(C.encodeAggregate("
                                         "C.convertToAggregate(")
                             + value + ", S, 'Item'), '" + encoding
                             + "'), S, 'Item', '" + encoding + "')))"));
        }
    }
}

// Runs each name through both encoding methods, since each takes the name as its own argument.
TEST(CodecUtilTest, EncodingNames)
{
    Fixture f;
    // "JSO" and "JSONX" stand on either side of "JSON" and show that the whole name must match:
    // neither a prefix nor a longer name is accepted. The last two rows are recognised names,
    // which is why their message differs from that of the unknown ones.
    struct Case {
        const char *d_name;
        const char *d_expected;
    } cases[] = {
        {"json", "no error"},
        {"Json", "no error"},
        {"JSON", "no error"},
        {"xml", "no error"},
        {"kOnX", "no error"},
        {"JSONX", "Unknown encoding type"},
        {"", "Unknown encoding type"},
        {"JSO", "Unknown encoding type"},
        {"raw", "Unsupported encoding type"},
        {"KONM", "Unsupported encoding type"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.d_name);
        const std::string name = std::string("'") + c.d_name + "'";
        EXPECT_EQ(c.d_expected,
                  f.eval("err(function () { C.encode({n: 1}, S, 'Item', "
                         + name + "); })"));
        // An aggregate with nothing set is enough here: the fields of Item are optional, so the
        // outcome depends on the encoding name alone.
        EXPECT_EQ(c.d_expected,
                  f.eval("err(function () { C.encodeAggregate("
                         "C.createAggregate(S, 'Item'), " + name + "); })"));
    }
    // The name is checked before the value is looked at.
    EXPECT_EQ("Unknown encoding type",
              f.eval("err(function () { C.encode({n: 'x'}, S, 'Item', 'no');"
                     " })"));
    // Decoding with an unknown name fails the same way.
    EXPECT_EQ("Unknown encoding type",
              f.eval("err(function () { C.decode(C.encode({}, S, 'Item', "
                     "'XML'), S, 'Item', 'xm'); })"));
}

// Covers schema parsing from a Blob, then failures from four sources: the schema parser, the
// record lookup, the argument binding and the value or byte conversion. Most checks ask only that
// some error is raised, because the wording is not settled by this class's own messages.
TEST(CodecUtilTest, SchemasFromBlobsAndErrors)
{
    Fixture f;
    // Encoding and decoding both use S2, so the Blob-parsed schema has to carry the whole round
    // trip; using S for either half would hide a fault in it.
    EXPECT_EQ("{\"n\":7,\"list\":[]}",
              f.eval("var blob = kernel.Blob(); blob.setFromText(XSD);"
                     "var S2 = C.parseSchema(blob);"
                     "JSON.stringify(C.decode(C.encode({n: 7}, S2, 'Item', "
                     "'XML'), S2, 'Item', 'XML'))"));
    const std::string bad = f.eval(
        "err(function () { C.parseSchemaText('<xs:schema "
        "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:bogus/>"
        "</xs:schema>'); })");
    EXPECT_NE("no error", bad);
    // The helper err would return an empty string for an error without text, so this asks for an
    // actual message and not merely for a failure.
    EXPECT_FALSE(bad.empty());
    EXPECT_NE("no error", f.eval("err(function () { C.parseSchemaText('not "
                                 "xml at all'); })"));
    // An include names a document the adapter does not open.
    EXPECT_NE("no error",
              f.eval("err(function () { C.parseSchemaText('<xs:schema "
                     "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                     "<xs:include schemaLocation=\"/etc/passwd\"/>"
                     "</xs:schema>'); })"));
    // A record the schema lacks.
    EXPECT_NE("no error",
              f.eval("err(function () { C.createAggregate(S, 'Nope'); })"));
    // Wrong argument kinds fail in the binding layer.
    EXPECT_NE("no error",
              f.eval("err(function () { C.encode({}, {}, 'Item', 'XML'); })"));
    // Arguments are not converted to fit: a string does not stand in for a Blob here, and in the
    // next check the number 5 is not turned into a record name.
    EXPECT_NE("no error",
              f.eval("err(function () { C.decode('x', S, 'Item', 'XML'); })"));
    EXPECT_NE("no error",
              f.eval("err(function () { C.encode({}, S, 5, 'XML'); })"));
    // A value that does not fit the record.
    EXPECT_NE("no error",
              f.eval("err(function () { C.encode({n: 'x'}, S, 'Item', 'XML');"
                     " })"));
    // Bad bytes.
    EXPECT_NE("no error",
              f.eval("err(function () { var b = kernel.Blob();"
                     " b.setFromText('{\"n\": '); C.decode(b, S, 'Item', "
                     "'JSON'); })"));
}

// Checks the message a script gets for a bad codec option, then the option values that are passed
// over without an error.
TEST(CodecUtilTest, CodecOptionErrors)
{
    Fixture f;
    // The row with 4294967296 is a whole number, but at 2 to the power 32 it does not fit a 32-bit
    // int and so arrives as a double, hence "received: double". The message for
    // konVersionConformance has another form than the others because that key is converted by a
    // different route.
    struct Case {
        const char *d_options;
        const char *d_expected;  // start of the message
        const char *d_path;      // a path the message names
    } cases[] = {
        {"{berDecoderOptions: {maxDepth: 2.5}}",
         "Expected: int but received: double",
         "berDecoderOptions.maxDepth"},
        {"{jsonEncoderOptions: {encodingStyle: 'pretty'}}",
         "Expected: either 'COMPACT' or 'PRETTY' but received: string",
         "jsonEncoderOptions.encodingStyle"},
        {"{xmlEncoderOptions: {encodingStyle: 1}}",
         "Expected: string but received: int",
         "xmlEncoderOptions.encodingStyle"},
        {"{xmlEncoderOptions: {tag: 5}}",
         "Expected: string but received: int", "xmlEncoderOptions.tag"},
        {"{berEncoderOptions: {konVersionConformance: 'x'}}",
         "Type Error: expected 'int', but received 'string'",
         "berEncoderOptions.konVersionConformance"},
        {"{xmlDecoderOptions: {maxDepth: 4294967296}}",
         "Expected: int but received: double", "xmlDecoderOptions.maxDepth"},
        {"{jsonDecoderOptions: {maxDepth: '3'}}",
         "Expected: int but received: string", "jsonDecoderOptions.maxDepth"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.d_options);
        // Each case encodes as XML although most faults sit in BER or JSON options or in decoder
        // options. The whole options tree is read whatever the encoding, so a bad
        // berDecoderOptions.maxDepth makes even an XML encode fail.
        const std::string message = f.eval(
            std::string("err(function () { C.encode({n: 1}, S, 'Item', 'XML',"
                        " {codecOptions: ")
            + c.d_options + "}); })");
        // Position 0 means that the message starts with the expected text. The rest is checked in
        // two looser steps, the path and the " from " that joins it, so the exact chain of levels
        // is left to the tests of readCodecOptions.
        EXPECT_EQ(0u, message.find(c.d_expected)) << message;
        EXPECT_NE(std::string::npos, message.find(c.d_path)) << message;
        EXPECT_NE(std::string::npos, message.find(" from ")) << message;
    }
    // Falsy option objects and null keys change nothing.
    const char *harmless[] = {
        "{codecOptions: false}",
        "{codecOptions: {xmlEncoderOptions: null}}",
        "{codecOptions: {xmlEncoderOptions: {tag: null, maxDepth: 'ignored'}}}",
        "{codecOptions: {berDecoderOptions: {maxDepth: 40}}}",
        "{codecOptions: {berDecoderOptions: {maxDepth: 40.0}}}",
        "5",
        "'text'",
    };
    // rt hands the same options to encode and to decode, so each entry has to be acceptable to
    // both. An options argument that is no object, such as 5 or 'text', is ignored, and so is a
    // key that the sub-object does not know, such as maxDepth under xmlEncoderOptions.
    for (const char *options : harmless) {
        SCOPED_TRACE(options);
        EXPECT_EQ("{\"n\":1,\"list\":[]}",
                  f.eval(std::string("rt({n: 1}, 'BER', ") + options + ")"));
    }
}

// A zuku::Reader over the script value `source` evaluated in `env`'s
// context, read by `CodecUtil::readCodecOptions` into `*options`: the
// error text, or "" on success.
std::string readOptions(gaxm::ScriptEnvironmentTestUtil *env,
                        kyqapi::CodecOptions            *options,
                        const std::string               &source)
{
    // The value and the arena below it are declared outside the try block, so both last as long as
    // the reader that works on them.
    kemd::ManagedDatum value;
    std::string        error;
    // Without the parentheses a source that starts with a brace would be parsed as a block
    // statement and not as an object literal.
    if (env->run(&value, &error, "(" + source + ")") != 0) {
        // The prefix keeps a broken test script apart from a refused option: neither an expected
        // success nor an expected error text can match it.
        return "script failed: " + error;
    }
    kemma::LocalSequentialAllocator<1024> arena;
    try {
        // The options are filled in place and are not reset after a fault, so a caller can look at
        // what had been read before the error.
        gaxa::CodecUtil::readCodecOptions(zuku::Reader(&arena, value.datum()),
                                          options);
    }
    catch (const zukt::ConversionException &exception) {
        // As the invoker stores it: the message, then the path.
        zukt::CallContext context(&arena);
        zuku::CallUtil::setConversionError(&context, exception);
        // Read back from the context, so the text includes the path that setConversionError puts
        // behind the message. It is copied into a std::string before the context and its arena go
        // out of scope.
        const kemd::DatumError error = context.pendingError();
        // Gives the code, a space and the message, for example "1 Expected: int but received:
        // double from" and then the path. An error text thus starts with a number and cannot be
        // mistaken for the empty string that means success.
        return std::to_string(error.code()) + " "
               + std::string(error.message());
    }
    return "";
}

// Gives each key a value of its own where it can, so two keys mixed up in the reader show as a
// wrong number: the XML encoder's integers, for instance, run 3, 4, 5, 60, 7, 8, 9.
TEST(CodecUtilTest, ReadCodecOptionsSetsEveryKey)
{
    // No Fixture is needed: the script only builds an object literal and uses neither the class
    // nor a schema.
    gaxm::ScriptEnvironmentTestUtil env;
    kyqapi::CodecOptions            options;
    EXPECT_EQ("", readOptions(&env, &options,
                              "{jsonEncoderOptions: {initialIndentLevel: 1,"
                              " spacesPerLevel: 2, encodingStyle: 'PRETTY',"
                              " encodeEmptyArrays: 'false',"
                              " encodeNullElements: 1},"
                              " jsonDecoderOptions: {maxDepth: 9,"
                              " skipUnknownElements: 0},"
                              " xmlEncoderOptions: {objectNamespace: 'urn:o',"
                              " schemaLocation: 'loc', tag: 'T',"
                              " formattingMode: 3, initialIndentLevel: 4,"
                              " spacesPerLevel: 5, wrapColumn: 60,"
                              " maxDecimalTotalDigits: 7,"
                              " maxDecimalFractionDigits: 8,"
                              " significantDoubleDigits: 9,"
                              " encodingStyle: 'PRETTY',"
                              " allowControlCharacters: {},"
                              " outputXMLHeader: '', outputXSIAlias: null},"
                              " xmlDecoderOptions: {maxDepth: 11,"
                              " formattingMode: 12, skipUnknownElements: false},"
                              " berEncoderOptions: {traceLevel: 2,"
                              " konVersionConformance: 10400,"
                              " encodeEmptyArrays: false,"
                              " encodeDateAndTimeTypesAsBinary: true},"
                              " berDecoderOptions: {maxDepth: 40.0,"
                              " skipUnknownElements: false, traceLevel: 3,"
                              " maxSequenceSize: 1000}}"));
    const kofjsn::EncoderOptions &je = options.jsonEncoderOptions();
    EXPECT_EQ(1, je.initialIndentLevel());
    EXPECT_EQ(2, je.spacesPerLevel());
    EXPECT_EQ(kofjsn::EncodingStyle::e_PRETTY, je.encodingStyle());
    EXPECT_TRUE(je.encodeEmptyArrays());  // "false" is truthy
    // The boolean keys go by script truthiness and do not insist on a boolean: the number 1 turns
    // this one on, and 0 turns skipUnknownElements off below.
    EXPECT_TRUE(je.encodeNullElements());
    EXPECT_EQ(9, options.jsonDecoderOptions().maxDepth());
    EXPECT_FALSE(options.jsonDecoderOptions().skipUnknownElements());
    const kofxml::EncoderOptions &xe = options.xmlEncoderOptions();
    EXPECT_EQ("urn:o", xe.objectNamespace());
    EXPECT_EQ("loc", xe.schemaLocation());
    EXPECT_EQ("T", xe.tag());
    EXPECT_EQ(3, xe.formattingMode());
    EXPECT_EQ(4, xe.initialIndentLevel());
    EXPECT_EQ(5, xe.spacesPerLevel());
    EXPECT_EQ(60, xe.wrapColumn());
    // The three digit limits are optional values. value_or(-1) makes one that was not set show up
    // as -1 in the failure message instead of reading an empty optional.
    EXPECT_EQ(7, xe.maxDecimalTotalDigits().value_or(-1));
    EXPECT_EQ(8, xe.maxDecimalFractionDigits().value_or(-1));
    EXPECT_EQ(9, xe.significantDoubleDigits().value_or(-1));
    EXPECT_EQ(kofxml::EncodingStyle::e_PRETTY, xe.encodingStyle());
    // An empty object is truthy in a script, so it turns the flag on.
    EXPECT_TRUE(xe.allowControlCharacters());
    // An empty string is falsy but still counts as a value, so it sets the flag to false; only
    // null, as for the next key, leaves a flag as it was.
    EXPECT_FALSE(xe.outputXMLHeader());
    EXPECT_TRUE(xe.outputXSIAlias());  // null: skipped
    EXPECT_EQ(11, options.xmlDecoderOptions().maxDepth());
    EXPECT_EQ(12, options.xmlDecoderOptions().formattingMode());
    EXPECT_FALSE(options.xmlDecoderOptions().skipUnknownElements());
    const kofber::BerEncoderOptions &be = options.berEncoderOptions();
    EXPECT_EQ(2, be.traceLevel());
    EXPECT_EQ(10400, be.konVersionConformance());
    EXPECT_FALSE(be.encodeEmptyArrays());
    EXPECT_TRUE(be.encodeDateAndTimeTypesAsBinary());
    const kofber::BerDecoderOptions &bd = options.berDecoderOptions();
    // The script's 40.0 is the same number as 40 and is taken as an int. A number with a fraction,
    // such as 2.5 or 1.5 in the other tests, is refused.
    EXPECT_EQ(40, bd.maxDepth());
    EXPECT_FALSE(bd.skipUnknownElements());
    EXPECT_EQ(3, bd.traceLevel());
    EXPECT_EQ(1000, bd.maxSequenceSize());
    // Keys without a script key keep their defaults.
    EXPECT_EQ(3, be.datetimeFractionalSecondPrecision());
    EXPECT_EQ(6, xe.datetimeFractionalSecondPrecision());
    EXPECT_EQ(3, je.datetimeFractionalSecondPrecision());
}

// Shows that the order of reading is fixed by the code and not by the order of the keys in the
// script. The expected text also shows how the path grows: the level that failed adds its path
// first, and the level around it adds its own behind that.
TEST(CodecUtilTest, ReadCodecOptionsStopsAtTheFirstFault)
{
    gaxm::ScriptEnvironmentTestUtil env;
    kyqapi::CodecOptions            options;
    // JSON is read before BER, and within a sub-object keys go in order:
    // what precedes the fault stays read, what follows is not.
    EXPECT_EQ("1 Expected: int but received: double from "
              "<root>.berDecoderOptions.maxDepth from "
              "<root>.berDecoderOptions",
              readOptions(&env, &options,
                          "{berDecoderOptions: {traceLevel: 5, maxDepth: 1.5,"
                          " skipUnknownElements: false},"
                          " jsonDecoderOptions: {maxDepth: 7}}"));
    // Kept although jsonDecoderOptions stands last in the script, because the JSON sub-object is
    // read before the BER one.
    EXPECT_EQ(7, options.jsonDecoderOptions().maxDepth());
    // 32 is the default, still in place since the value 1.5 was refused and not rounded.
    EXPECT_EQ(32, options.berDecoderOptions().maxDepth());
    EXPECT_TRUE(options.berDecoderOptions().skipUnknownElements());
    // The script writes traceLevel: 5 ahead of the bad maxDepth, but the reader comes to maxDepth
    // first and stops there, so the 5 is not applied.
    EXPECT_EQ(0, options.berDecoderOptions().traceLevel());

    // A fresh object, so that nothing read in the first half can satisfy the check on traceLevel
    // below.
    kyqapi::CodecOptions conformance;
    const std::string    text = readOptions(
        &env, &conformance,
        "{berEncoderOptions: {traceLevel: 4, konVersionConformance: true}}");
    // The code here is -1, not 1, because this fault keeps the code that its own conversion gave.
    // Only the start of the message is compared, so the name of the received type stays open.
    EXPECT_EQ(0u, text.find("-1 Type Error: expected 'int', but received "))
        << text;
    // In the BER encoder options traceLevel is read before konVersionConformance, so the 4 has
    // already been stored when the fault stops the reading.
    EXPECT_EQ(4, conformance.berEncoderOptions().traceLevel());
}

TEST(CodecUtilTest, EachCodecReadsItsKeysInItsOwnOrder)
{
    // A fault between two keys: the key before it is read, the one after it
    // keeps its default.  The keys several codecs share stand in each at
    // its own place.
    typedef kyqapi::CodecOptions Options;
    // Keys that must stay untouched are compared with a default-made object and not with literals,
    // so a changed default does not break the rows. A row proves something only while the script's
    // value for such a key differs from the default.
    const kyqapi::CodecOptions   defaults;
    struct Case {
        // The source line of the row, printed on failure, because the rows share one loop and
        // would otherwise be hard to tell apart.
        int                                         line;
        const char                                 *source;
        const char                                 *faultPath;
        // The lambdas capture defaults by reference, which holds because defaults is declared
        // before the table in the same function and outlives it.
        std::function<void(const Options &result)> check;
    } cases[] = {
        {__LINE__,
         "{xmlDecoderOptions: {maxDepth: 5, formattingMode: 'x',"
         " skipUnknownElements: false}}",
         "xmlDecoderOptions.formattingMode",
         [&](const Options &o) {
             EXPECT_EQ(5, o.xmlDecoderOptions().maxDepth());
             // The script asks for false, but formattingMode: 'x' stops the reading one key
             // earlier; maxDepth: 5, which comes before the fault, has been stored.
             EXPECT_EQ(defaults.xmlDecoderOptions().skipUnknownElements(),
                       o.xmlDecoderOptions().skipUnknownElements());
         }},
        {__LINE__,
         "{jsonDecoderOptions: {skipUnknownElements: false, maxDepth: 'x'}}",
         "jsonDecoderOptions.maxDepth",
         [&](const Options &o) {
             // Here the untouched key is written first in the script, yet maxDepth is read before
             // it. There is no earlier key to check, as maxDepth is the first one read.
             EXPECT_EQ(defaults.jsonDecoderOptions().skipUnknownElements(),
                       o.jsonDecoderOptions().skipUnknownElements());
         }},
        {__LINE__,
         "{jsonEncoderOptions: {initialIndentLevel: 1, spacesPerLevel: 'x',"
         " encodingStyle: 'PRETTY'}}",
         "jsonEncoderOptions.spacesPerLevel",
         [&](const Options &o) {
             EXPECT_EQ(1, o.jsonEncoderOptions().initialIndentLevel());
             EXPECT_EQ(defaults.jsonEncoderOptions().encodingStyle(),
                       o.jsonEncoderOptions().encodingStyle());
         }},
        {__LINE__,
         "{xmlEncoderOptions: {formattingMode: 2, initialIndentLevel: 'x',"
         " spacesPerLevel: 9}}",
         "xmlEncoderOptions.initialIndentLevel",
         [&](const Options &o) {
             EXPECT_EQ(2, o.xmlEncoderOptions().formattingMode());
             // spacesPerLevel: 9 would be valid, but it is read after initialIndentLevel and so is
             // not reached.
             EXPECT_EQ(defaults.xmlEncoderOptions().spacesPerLevel(),
                       o.xmlEncoderOptions().spacesPerLevel());
         }},
        {__LINE__,
         "{xmlEncoderOptions: {significantDoubleDigits: 4,"
         " encodingStyle: 'x', allowControlCharacters: true}}",
         "xmlEncoderOptions.encodingStyle",
         [&](const Options &o) {
             EXPECT_EQ(4, o.xmlEncoderOptions()
                              .significantDoubleDigits()
                              .value_or(-1));
             EXPECT_EQ(defaults.xmlEncoderOptions().allowControlCharacters(),
                       o.xmlEncoderOptions().allowControlCharacters());
         }},
        {__LINE__,
         "{berDecoderOptions: {skipUnknownElements: false, traceLevel: 'x',"
         " maxSequenceSize: 7}}",
         "berDecoderOptions.traceLevel",
         [&](const Options &o) {
             // Together with the test above this fixes the BER decoder's order: maxDepth,
             // skipUnknownElements, traceLevel, maxSequenceSize.
             EXPECT_FALSE(o.berDecoderOptions().skipUnknownElements());
             EXPECT_EQ(defaults.berDecoderOptions().maxSequenceSize(),
                       o.berDecoderOptions().maxSequenceSize());
         }},
    };
    gaxm::ScriptEnvironmentTestUtil env;
    for (const Case &c : cases) {
        // Made anew for each row, since a fault leaves partly read options behind and these could
        // make the next row's check pass or fail wrongly.
        kyqapi::CodecOptions options;
        const std::string    text = readOptions(&env, &options, c.source);
        // The leading "<root>." and the trailing " from " enclose the path, so it has to match as
        // a whole and not as part of a longer key.
        EXPECT_NE(std::string::npos,
                  text.find(std::string("<root>.") + c.faultPath + " from "))
            << "line " << c.line << ": " << text;
        c.check(options);
    }
}

// Checks that formatting options and the number of fractional-second digits reach the encoders, by
// looking at the encoded bytes themselves.
TEST(CodecUtilTest, FormattingAndPrecision)
{
    Fixture f;
    // Default XML is compact; PRETTY indents.
    const std::string compact = f.eval("text(C.encode({n: 1, s: 'a'}, S, "
                                       "'Item', 'XML'))");
    const std::string pretty = f.eval(
        "text(C.encode({n: 1, s: 'a'}, S, 'Item', 'XML', {codecOptions: "
        "{xmlEncoderOptions: {encodingStyle: 'PRETTY'}}}))");
    // A line break, four spaces and an opening bracket are the mark of an indented child element,
    // which only the pretty form may contain.
    EXPECT_EQ(std::string::npos, compact.find("\n    <")) << compact;
    EXPECT_NE(std::string::npos, pretty.find("\n    <")) << pretty;
    // The aggregate methods read no options: default formatting.
    EXPECT_EQ(compact,
              f.eval("text(C.encodeAggregate(C.convertToAggregate({n: 1, s: "
                     "'a'}, S, 'Item'), 'XML'))"));
    // Fractional-second digits: 3 for JSON by default, 6 with useDateTz.
    const std::string when = "{when: kernel.createUtcDateTz(2024, 0, 2, 3, 4,"
                             " 5, 6, 7)}";
    // The last three arguments are seconds, milliseconds and microseconds, so 5, 6 and 7 make
    // 05.006007 at six digits and 05.006 at three.
    const std::string three =
        f.eval("text(C.encode(" + when + ", S, 'Item', 'JSON'))");
    const std::string six =
        f.eval("text(C.encode(" + when + ", S, 'Item', 'JSON', "
               "{useDateTz: 1}))");
    EXPECT_NE(std::string::npos, three.find("05.006")) << three;
    // Needed beside the check above, because "05.006" is also the beginning of the six-digit form
    // and would be found in either case.
    EXPECT_EQ(std::string::npos, three.find("05.006007")) << three;
    EXPECT_NE(std::string::npos, six.find("05.006007")) << six;
    const std::string xml =
        f.eval("text(C.encode(" + when + ", S, 'Item', 'XML'))");
    // XML writes six digits without useDateTz, in line with the precision default of 6 that the
    // options test expects for its encoder.
    EXPECT_NE(std::string::npos, xml.find("05.006007")) << xml;
    // BER output is not readable text, so the precision is seen through the size: the microseconds
    // change the number of bytes.
    const std::string ber3 = f.eval(
        "C.encode(" + when + ", S, 'Item', 'BER').numBytes()");
    const std::string ber6 = f.eval(
        "C.encode(" + when + ", S, 'Item', 'BER', {useDateTz: true})"
        ".numBytes()");
    EXPECT_NE(ber3, ber6);
    // Scalar forms: a FLOAT 0.1 prints 0.1; an infinity fails by default.
    EXPECT_NE(std::string::npos,
              f.eval("text(C.encode({f: 0.1}, S, 'Item', 'JSON'))")
                  .find("0.1"));
    // 0.1 as a FLOAT becomes 0.10000000149 when it is printed as a double, which also contains
    // "0.1". Looking for "0.100" catches that widening.
    EXPECT_EQ(std::string::npos,
              f.eval("text(C.encode({f: 0.1}, S, 'Item', 'JSON'))")
                  .find("0.100"));
    // JSON has no number form for an infinity, so the encoder has to refuse it instead of writing
    // text that no parser would take.
    EXPECT_NE("no error",
              f.eval("err(function () { C.encode({d: Infinity}, S, 'Item',"
                     " 'JSON'); })"));
}

// The maxDepth option can ask for more than the decoder grants: a million levels are requested and
// 5000 are still refused.
TEST(CodecUtilTest, DepthIsBoundedWhateverTheScriptAsks)
{
    Fixture f;
    // Nesting deeper than any codec takes, with a huge maxDepth asked for:
    // the decoder's depth error, not a stack overflow.
    std::string nested;
    // Builds 5000 openings of a child record, an innermost empty object and 5000 closing braces.
    // The text is well-formed JSON and fits the recursive Item type, so depth is the only ground
    // for refusing it.
    for (int i = 0; i < 5000; ++i) {
        nested += "{\"child\":";
    }
    nested += "{}";
    nested += std::string(5000, '}');
    // The JSON is pasted between single quotes, which works because it contains only double
    // quotes. Its size is no concern for the script parser, to which it is one flat string.
    const std::string message = f.eval(
        "err(function () { var b = kernel.Blob(); b.setFromText('" + nested
        + "'); C.decode(b, S, 'Item', 'JSON', {codecOptions: "
          "{jsonDecoderOptions: {maxDepth: 1000000}}}); })");
    EXPECT_NE("no error", message);
    // The decoder's own prefix shows that the failure came from decoding and not from filling the
    // Blob or reading the options.
    EXPECT_NE(std::string::npos, message.find("JSON decoder failed"))
        << message;
}

// Follows binary data in both directions, and the different ways of asking for Blobs on the way
// back.
TEST(CodecUtilTest, BlobsInAndOut)
{
    Fixture f;
    // A Blob fills a CHAR_ARRAY byte for byte; an empty one gives an empty,
    // non-null array.
    // CHAR elements come back as signed integers.
    EXPECT_EQ("{\"bytes\":[97,0,-1],\"list\":[]}",
              f.eval("var b = kernel.Blob(); b.setFromBytes([97, 0, 255]);"
                     "rt({bytes: b}, 'BER')"));
    EXPECT_EQ("{\"bytes\":[],\"list\":[]}",
              f.eval("rt({bytes: kernel.Blob()}, 'XML')"));
    // Any other element type fails naming it.
    EXPECT_EQ(0u, f.eval("err(function () { C.encode({n: kernel.Blob()}, S, "
                         "'Item', 'XML'); })")
                      .find("Invalid conversion when setting INT value from "
                            "BLOB value"));
    // The class has no global name here, so its constructor is taken from an instance and kept as
    // a global for the instanceof checks further down in this test.
    f.eval("var BlobClass = kernel.Blob().constructor;");
    // useBlobs: a boolean, or an object's truthy "useBlobs".
    const char *blobOptions[] = {"true", "{useBlobs: 'no'}", "{useBlobs: 1}"};
    // Any truthy "useBlobs" counts, so the string 'no' turns Blobs on just as 1 does. As the
    // options argument itself, only the boolean true has this effect.
    for (const char *options : blobOptions) {
        SCOPED_TRACE(options);
        EXPECT_EQ("true 3 97",
                  f.eval(std::string("var b = kernel.Blob(); "
                                     "b.setFromBytes([97, 98, 99]);"
                                     "var r = C.decode(C.encode({bytes: b}, S,"
                                     " 'Item', 'XML'), S, 'Item', 'XML', ")
                         + options + "); (r.bytes instanceof BlobClass) + ' '"
                                     " + r.bytes.numBytes() + ' ' + "
                                     "r.bytes.peekAllBytes()[0]"));
    }
    // A bare 1 is truthy but neither a boolean nor an object, so it is ignored and the bytes come
    // back as a plain array. Compare {useBlobs: 1} above, which does turn Blobs on.
    const char *plainOptions[] = {"1", "false", "{useBlobs: 0}", "null"};
    for (const char *options : plainOptions) {
        SCOPED_TRACE(options);
        EXPECT_EQ("[97]", f.eval(std::string("var b = kernel.Blob(); "
                                             "b.setFromBytes([97]);"
                                             "JSON.stringify(C.decode(C.encode("
                                             "{bytes: b}, S, 'Item', 'XML'), S,"
                                             " 'Item', 'XML', ")
                                 + options + ").bytes)"));
    }
    // convertFromAggregate: Blobs with true, arrays without or with null.
    EXPECT_EQ("true [1,2] [1,2]",
              f.eval("var b = kernel.Blob(); b.setFromBytes([1, 2]);"
                     "var a = C.convertToAggregate({bytes: b}, S, 'Item');"
                     "(C.convertFromAggregate(a, true).bytes instanceof "
                     "BlobClass) + ' ' + JSON.stringify("
                     "C.convertFromAggregate(a).bytes) + ' ' + "
                     "JSON.stringify(C.convertFromAggregate(a, null).bytes)"));
    // Uses the aggregate a left by the evaluation before it. The second argument is declared as an
    // optional boolean, so a number is an error here, while decode accepts and ignores a bare 1.
    EXPECT_NE("no error",
              f.eval("err(function () { C.convertFromAggregate(a, 1); })"));
}

// Checks ownership: a Blob keeps the bytes it shares with an aggregate alive, and an aggregate
// keeps its schema alive, once the script objects they came from are gone.
TEST(CodecUtilTest, BlobsOutliveTheirHandles)
{
    Fixture f;
    // The function scope matters: s, b and a are local, so after the return nothing in the script
    // refers to the schema handle, the source Blob or the first aggregate handle. Only the
    // resulting Blob and the second aggregate stay reachable through kept.
    f.eval("var kept = (function () {"
           "  var s = C.parseSchemaText(XSD);"
           "  var b = kernel.Blob(); b.setFromBytes([5, 6, 7]);"
           "  var a = C.convertToAggregate({bytes: b, n: 3}, s, 'Item');"
           "  return {blob: C.convertFromAggregate(a, true).bytes,"
           "          agg: C.convertToAggregate({n: 4}, s, 'Item')};"
           "})();");
    // Collection is forced here so that the unreachable handles can be reclaimed before the reads
    // below; without it those reads would prove little.
    f.d_env.collectGarbage();
    f.d_env.collectGarbage();
    EXPECT_EQ("5,6,7", f.eval("kept.blob.peekAllBytes().join()"));
    // The aggregate still holds its schema.
    EXPECT_EQ("{\"n\":4,\"list\":[]}", f.eval("JSON.stringify(C.convertFromAggregate("
                                  "C.decodeAggregate(C.encodeAggregate("
                                  "kept.agg, 'KONX'), S, 'Item', 'KONX')))"));
    // Converts the kept aggregate directly. The check before it decodes with the fixture's S,
    // whereas this one depends only on the schema the aggregate itself holds.
    EXPECT_EQ("{\"n\":4,\"list\":[]}",
              f.eval("JSON.stringify(C.convertFromAggregate(kept.agg))"));
}

// The offset of a DateTz is not carried through a record: 07:08:09 at two hours east is stored as
// 05:08:09 UTC and comes back, even as a DateTz, with hour 5 and offset 0.
TEST(CodecUtilTest, DateTzInAndOut)
{
    Fixture f;
    // A DateTz stores its UTC date-time; without useDateTz a zoned field
    // comes back as the UTC date-time.
    f.eval("var d = kernel.createDateTz('2024-05-06T07:08:09+02:00');"
           "var e = C.encode({when: d}, S, 'Item', 'XML');");
    EXPECT_NE(std::string::npos, f.eval("text(e)").find("2024-05-06T05:08:09"));
    // The constructor is borrowed from a throwaway DateTz, so the argument given to createDateTz
    // here has no bearing on the result.
    EXPECT_EQ("false",
              f.eval("C.decode(e, S, 'Item', 'XML').when instanceof "
                     "kernel.createDateTz('2024-01-01').constructor"));
    // With useDateTz: DateTz objects for DATETIMETZ and TIMETZ fields.
    EXPECT_EQ("true 2024 5 true 0",
              f.eval("var r = C.decode(e, S, 'Item', 'XML', {useDateTz: 1});"
                     "var D = kernel.createDateTz('2024-01-01').constructor;"
                     "(r.when instanceof D) + ' ' + r.when.getUTCFullYear() +"
                     " ' ' + r.when.getUTCHours() + ' ' + "
                     "(C.decode(C.encode({at: d}, S, 'Item', 'XML'), S, "
                     "'Item', 'XML', {useDateTz: true}).at instanceof D) + "
                     "' ' + r.when.getTimezoneOffset()"));
    // convertFromAggregate never makes DateTz objects.
    EXPECT_EQ("false",
              f.eval("C.convertFromAggregate(C.convertToAggregate({when: d},"
                     " S, 'Item'), true).when instanceof D"));
}

// Does for the unzoned element types what the test above does for the zoned ones, with a record
// built in C++ and wrapped by hand.
TEST(CodecUtilTest, UnzonedDatesAndTimesAsDateTz)
{
    Fixture f;
    // XML Schema gives zoned types only: a schema built natively for the
    // plain DATETIME and TIME, handed to scripts as a schema handle.
    kyrma::ManagedPtr<konm_Schema> schema =
        kyrma::ManagedPtrUtil::make<konm_Schema>(nullptr);
    konm_RecordDef *times =
        schema->createRecord("Times", konm_RecordDef::SEQUENCE);
    // The null record definition says that the field has no nested record, as suits plain DATETIME
    // and TIME elements.
    const konm_RecordDef *none = nullptr;
    times->appendField(konm_FieldDesc(konm_ElemType::DATETIME), none, "dt");
    times->appendField(konm_FieldDesc(konm_ElemType::TIME), none, "t");
    // The schema moves into the handle, so the C++ pointer no longer owns it and the record must
    // have its fields before this point. The handle is declared after the fixture and is therefore
    // released before the environment it belongs to.
    kyrma::ManagedPtr<zukp::ScriptObject> handle = zuki::FactoryUtil::create(
        &f.d_env.engine(),
        kyrma::ManagedPtrUtil::make<gaxa::CodecUtil::SchemaHandle>(
            nullptr, std::move(schema), nullptr));
    f.d_env.setGlobal("T", handle.get());
    // Later evaluations rely on D, d and e from this one. In the next check slice(1, 24) drops the
    // opening quote of the JSON string and keeps the 23 characters up to the milliseconds.
    f.eval("var D = kernel.createDateTz('2024-01-01').constructor;"
           "var d = kernel.createDateTz('2024-05-06T07:08:09+02:00');"
           "var e = C.encode({dt: d, t: d}, T, 'Times', 'BER');");
    // A DateTz stores its UTC date-time (and its time of day in a TIME).
    EXPECT_EQ("false 2024-05-06T05:08:09.000",
              f.eval("var p = C.decode(e, T, 'Times', 'BER');"
                     "(p.dt instanceof D) + ' ' + JSON.stringify(p.dt)"
                     ".slice(1, 24)"));
    // A TIME has no date of its own, so its DateTz gets the first day of 1970; the month prints as
    // 0 because script months count from zero. The time of day is the stored UTC one, 05:08.
    EXPECT_EQ("true 2024 5 0 true 1970 0 1 5 8",
              f.eval("var r = C.decode(e, T, 'Times', 'BER', "
                     "{useDateTz: true});"
                     "[r.dt instanceof D, r.dt.getUTCFullYear(),"
                     " r.dt.getUTCHours(), r.dt.getTimezoneOffset(),"
                     " r.t instanceof D, r.t.getUTCFullYear(),"
                     " r.t.getUTCMonth(), r.t.getUTCDate(), r.t.getUTCHours(),"
                     " r.t.getUTCMinutes()].join(' ')"));
}

// The zoned time is written into the XML by hand, because a DateTz given to encode would be stored
// as UTC and lose its offset. The offset reads -180 for three hours west, so its sign is opposite
// to that of a script Date.
TEST(CodecUtilTest, ZonedTimeMovesToTheNeighbouringDay)
{
    Fixture f;
    // 23:30 at UTC-3 is 02:30 UTC: 1970-01-01 at 02:30, then the offset
    // added, gives 1969-12-31 23:30 local.
    EXPECT_EQ("1969 31 23 30 -180 2",
              f.eval("var x = text(C.encode({n: 1}, S, 'Item', 'XML'))"
                     ".replace('<n>1</n>', '<at>23:30:00-03:00</at>');"
                     "var b = kernel.Blob(); b.setFromText(x);"
                     "var r = C.decode(b, S, 'Item', 'XML', {useDateTz: 1});"
                     "[r.at.getFullYear(), r.at.getDate(), r.at.getHours(),"
                     " r.at.getMinutes(), r.at.getTimezoneOffset(),"
                     " r.at.getUTCHours()].join(' ')"));
}

// The failure comes from leaving the zone out: half past midnight one hour east is 23:30 UTC on
// the day before, which lies before the first day the calendar can hold. Keeping the zone, as
// useDateTz does in the last check, avoids that step.
TEST(CodecUtilTest, UnconvertibleDecodedValueFails)
{
    Fixture f;
    // 00:30 at UTC+1 on the calendar's first day has no UTC date-time: the
    // call fails instead of answering null.
    const std::string setup =
        "var x = text(C.encode({n: 1}, S, 'Item', 'XML')).replace('<n>1</n>',"
        " '<when>0001-01-01T00:30:00+01:00</when>');"
        "var b = kernel.Blob(); b.setFromText(x);";
    // The setup is put in front of each evaluation and builds x and b afresh, so the checks do not
    // depend on one another. The message is compared in full, as it is this class's own wording.
    EXPECT_EQ("Failed to convert the aggregate to a script value",
              f.eval(setup + "err(function () { C.decode(b, S, 'Item', "
                             "'XML'); })"));
    // The same value fails with the same message on the aggregate route, where decoding and
    // conversion are separate calls.
    EXPECT_EQ("Failed to convert the aggregate to a script value",
              f.eval(setup + "err(function () { C.convertFromAggregate("
                             "C.decodeAggregate(b, S, 'Item', 'XML')); })"));
    // With useDateTz the zoned value becomes a DateTz and nothing fails.
    EXPECT_EQ("true", f.eval(setup + "C.decode(b, S, 'Item', 'XML', "
                                     "{useDateTz: 1}).when.getFullYear() == 1"));
}

}  // namespace
