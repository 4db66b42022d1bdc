/*
 * Tests the schema parser at two levels: whole parses of schema text held in strings, and direct
 * calls on the type, enumerator, default-value and document helpers. The parse tests go through a
 * fixture that joins a reader, an error record, a schema and a resolver serving other documents
 * from a map, then look at the return code, the error and the built definitions. Errors and
 * definitions accumulate in a fixture, so table-driven tests make a new one for each case. The
 * helper tests build type and document descriptions by hand on a local arena and need no reader.
 */
#include <kofxml_schemaparser.h>

#include <kofxml_minireader.h>
#include <kofxml_readererror.h>

#include <konm_descriptor.h>
#include <konm_elemref.h>
#include <konm_elemtype.h>
#include <konm_enumerationdef.h>
#include <konm_fielddef.h>
#include <konm_recorddef.h>
#include <konm_schema.h>

#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <map>
#include <memory_resource>
#include <vector>
#include <sstream>
#include <string>

namespace {

using kofxml::MiniReader;
using kofxml::ReaderError;
using kofxml::SchemaParser;
using ET = konm_ElemType;

const char k_HEAD[] =
    "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'"
    " xmlns:em='" ;

// Runs a parse of `main` (location "main.xsd") with `others` reachable
// through the resolver by location.
struct Fixture {
    // The resolver installed by `parse` captures `this`, so a fixture has to stay where it was
    // constructed once a parse has run.
    MiniReader                         reader;
    // The parser replaces the content only with a more severe problem, so an error left from an
    // earlier parse would hide a later one of equal severity.
    ReaderError                        error;
    konm_Schema                        schema;
    // Stays empty unless `parse` is called with `verbose` true.
    std::ostringstream                 trace;
    // Schema text by location, as a `schemaLocation` spells it. The main document is not listed
    // here; its text goes straight to `parse`.
    std::map<std::string, std::string> documents;
    // Requests seen by the resolver, by location. Requests for unknown locations count too, so a
    // value of 1 shows that a document was asked for exactly once.
    std::map<std::string, int>         resolved;
    // When false, no resolver is installed, and an include in the main document ends in the
    // "Unable to resolve" error.
    bool                               withResolver = true;

    // Returns the parser's own result: 0 for success, warnings included, and -1 otherwise. What
    // was read or reported is left in the members for the test to inspect.
    int parse(const std::string &main, bool verbose = false)
    {
        if (withResolver) {
            reader.setEntityResolver(
                [this](const char *location, const char *)
                    -> kyrma::ManagedPtr<std::streambuf> {
                    // Counted before the lookup, so that a request which finds nothing is recorded
                    // as well.
                    ++resolved[location];
                    auto it = documents.find(location);
                    if (it == documents.end()) return {};
                    // The buffer works on its own copy of the text, so reading a document consumes
                    // nothing from the map, and a second request would deliver the full text
                    // again.
                    return kyrma::ManagedPtrUtil::make<std::stringbuf>(
                        nullptr, it->second);
                });
        }
        // The buffer must live until `parse` returns, because the parser reads from it during the
        // call. The parser itself can be a local, as it keeps nothing between parses.
        std::stringbuf text(main);
        SchemaParser parser(&reader, &error, verbose ? &trace : nullptr);
        // This location is what an included document has to write to refer back to the main one,
        // and what errors in the main document give as their source. The cycle tests and the
        // `source()` checks depend on this exact spelling.
        return parser.parse(&text, &schema, "main.xsd");
    }
};

// Wraps `body` in a schema element that binds only the `xs` prefix; another prefix or a target
// namespace must come in through `attributes`. That text is placed directly after a closing quote,
// so it has to begin with a space. The body starts on the second line of the document.
std::string schemaText(const std::string &body,
                       const std::string &attributes = "")
{
    return "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'" +
           attributes + ">\n" + body + "\n</xs:schema>";
}

// These problems are found while reading, so besides the message and position each case also
// checks that no record was created. The texts place line breaks on purpose: in the second case
// two of them precede the offending <element>, hence the expected 3.
TEST(SchemaParserTest, ReadingErrorsStopAtTheFirstWithPosition)
{
    // `line` identifies the failing row in the test output. A null `message` means the text of the
    // error is not compared, and an `errorLine` of 0 skips the checks of both position and source.
    struct Case {
        int         line;
        const char *text;
        const char *message;
        int         errorLine;
    } const cases[] = {
        {__LINE__, "<xs:element xmlns:xs='http://www.w3.org/2001/XMLSchema'/>",
         "<element> is not valid at the top level.  Expected <schema>.", 1},
        {__LINE__,
         "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>\n"
         "<xs:complexType name='T'>\n<xs:element name='a' type='xs:int'/>\n"
         "</xs:complexType></xs:schema>",
         "<element> is not valid within <complexType>.  Expected <all>, "
         "<annotation>, <attribute>, <attributeGroup>, <choice>, "
         "<complexContent>, <group>, <sequence>, or <simpleContent>.",
         3},
        {__LINE__,
         "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>\n"
         "<foo xmlns='urn:x'/></xs:schema>",
         "Unknown schema element namespace: urn:x:foo", 2},
        {__LINE__,
         "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>\n"
         "<xs:bogus/></xs:schema>",
         "Unknown schema element tag: bogus", 2},
        {__LINE__,
         "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>\n"
         "<xs:element name='a' type='o:T' xmlns:o='urn:other'/></xs:schema>",
         "No such type: \"T\".  Missing or incorrect namespace prefix?", 2},
        {__LINE__,
         "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>\n"
         "<xs:element name='a' type='xs:duration'/></xs:schema>",
         "Unsupported built-in XML type: duration", 2},
        {__LINE__,
         "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>\n"
         "<xs:include schemaLocation='other.xsd'/></xs:schema>",
         "Unable to resolve external schema for the schemaLocation = "
         "other.xsd",
         0},
        {__LINE__,
         "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>\n"
         "<xs:element name='a' type='xs:int'/>\n"
         "<xs:element name='a' type='xs:int'/></xs:schema>",
         "Duplicate definition of element, \"a\".", 3},
        {__LINE__,
         "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>\n"
         "<xs:group name='g'/></xs:schema>",
         "Groups are not yet supported", 2},
        {__LINE__,
         "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>\n"
         "<xs:complexType name='T'><xs:sequence>"
         "<xs:any/></xs:sequence></xs:complexType></xs:schema>",
         "Unsupported schema element: any", 2},
        {__LINE__,
         "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>\n"
         "<xs:element name='a'><xs:complexType><xs:sequence>\n"
         "<xs:element name='b' type='xs:int' default='1' fixed='2'/>"
         "</xs:sequence></xs:complexType></xs:element></xs:schema>",
         "Mutually-exclusive attributes 'default' and 'fixed' are both "
         "specified",
         3},
        {__LINE__,
         "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>\n"
         "<xs:element name='a'><xs:complexType><xs:sequence>\n"
         "<xs:include schemaLocation='x'/>"
         "</xs:sequence></xs:complexType></xs:element></xs:schema>",
         "<include> is not valid within <sequence>.  Expected <annotation>, "
         "<choice>, <element>, <group>, or <sequence>.",
         3},
        {__LINE__, "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>",
         nullptr, 0},   // a reader error; its own message
    };
    for (const Case &c : cases) {
        Fixture f;
        // The case with an <include> relies on there being no resolver. The other cases fail
        // before they would need one.
        f.withResolver = false;
        EXPECT_EQ(-1, f.parse(c.text)) << "case at line " << c.line;
        EXPECT_EQ(ReaderError::e_ERROR <= f.error.severity(), true)
            << "case at line " << c.line;
        if (c.message) {
            EXPECT_EQ(c.message, f.error.message())
                << "case at line " << c.line;
        }
        // The source is compared only along with a position, so the unresolved include and the
        // unterminated document are checked for severity and result alone.
        if (c.errorLine) {
            EXPECT_EQ(c.errorLine, f.error.lineNumber())
                << "case at line " << c.line;
            EXPECT_EQ("main.xsd", f.error.source());
        }
        // The fixture's schema starts empty, so 0 shows that the failed parse added nothing to it.
        EXPECT_EQ(0, f.schema.numRecords()) << "case at line " << c.line;
    }
}

// A null `record` gives a null field instead of being dereferenced. Callers still assert on the
// record first, so that a missing record is reported as such.
const konm_FieldDef *field(const konm_RecordDef *record, const char *name)
{
    return record ? record->lookupField(name) : nullptr;
}

// Covers how one complex type, shared by two root elements, turns into two records with equal
// fields. One member has a default that cannot be converted, which shows that such a problem is
// reported while the definitions are still built.
TEST(SchemaParserTest, BuildsRecordsFieldsAndEnumerations)
{
    Fixture f;
    // The type has 11 elements and 2 attributes. `Colour` is used before it is defined, so its
    // reference can be settled only after the definition further down has been read.
    const std::string text = schemaText(
        "<xs:complexType name='OrderType'><xs:sequence>\n"
        " <xs:element name='count' type='xs:unsignedShort'/>\n"
        " <xs:element name='price' type='xs:decimal'/>\n"
        " <xs:element name='blob' type='xs:hexBinary'/>\n"
        " <xs:element name='tokens' type='xs:NMTOKENS'/>\n"
        " <xs:element name='many' type='xs:int' maxOccurs='unbounded'/>\n"
        " <xs:element name='opt' type='xs:int' minOccurs='0'/>\n"
        " <xs:element name='optd' type='xs:int' minOccurs='0' default='4'/>\n"
        " <xs:element name='fixed' type='xs:string' fixed='abc'/>\n"
        " <xs:element name='bad' type='xs:int' default='abc' minOccurs='0'/>\n"
        " <xs:element name='colour' type='Colour'/>\n"
        " <xs:element name='maxZero' type='xs:int' maxOccurs='0'/>\n"
        "</xs:sequence>\n"
        "<xs:attribute name='ver' type='xs:int'/>\n"
        "<xs:attribute name='gone' type='xs:int' use='prohibited'/>\n"
        "</xs:complexType>\n"
        "<xs:simpleType name='Colour'><xs:restriction base='xs:string'>\n"
        " <xs:enumeration value='b'/><xs:enumeration value='a'/>"
        "<xs:enumeration value='c'/>\n"
        "</xs:restriction></xs:simpleType>\n"
        "<xs:element name='Order' type='OrderType'/>\n"
        "<xs:element name='Order2' type='OrderType'/>\n");
    EXPECT_EQ(-1, f.parse(text, true));   // the bad default is reported
    // The message names the field by its path from the root element, and `Order` is the first of
    // the two roots that share the faulty member.
    EXPECT_EQ("Invalid default value abc specified for Order.bad",
              f.error.message());
    // The records come from the two root elements; `OrderType` does not add a third one under its
    // own name.
    ASSERT_EQ(2, f.schema.numRecords());
    for (const char *name : {"Order", "Order2"}) {
        const konm_RecordDef *order = f.schema.lookupRecord(name);
        ASSERT_NE(nullptr, order) << name;
        // 11 elements plus 2 attributes make 13. The prohibited attribute `gone` and the element
        // `maxZero` with `maxOccurs='0'` are both counted, so neither setting removes a field.
        ASSERT_EQ(13, order->numFields()) << name;
        EXPECT_STREQ("ver", order->field(0).fieldName());   // attributes first
        EXPECT_STREQ("gone", order->field(1).fieldName());
        // `ver` gives no `use`, and an attribute is optional by default, which shows up as a
        // nullable field.
        EXPECT_TRUE(order->field(0).isNullable());
        // The value is `k_ATTRIBUTE`. Comparing for equality also shows that no other formatting
        // bit is set on a plain int attribute.
        EXPECT_EQ(0x20000, order->field(0).formattingMode());
        EXPECT_STREQ("count", order->field(2).fieldName());
        // An unsigned short reaches 65535, beyond the 32767 a SHORT accepts, so the field needs
        // the wider INT.
        EXPECT_EQ(ET::INT, field(order, "count")->elemType());
        EXPECT_EQ(ET::DOUBLE, field(order, "price")->elemType());
        EXPECT_EQ(1, field(order, "price")->formattingMode());
        EXPECT_EQ(ET::CHAR_ARRAY, field(order, "blob")->elemType());
        EXPECT_EQ(2, field(order, "blob")->formattingMode());
        // NMTOKENS is a list type in XML Schema, so the field is an array although `maxOccurs` was
        // left at 1.
        EXPECT_EQ(ET::STRING_ARRAY, field(order, "tokens")->elemType());
        EXPECT_EQ(0x100000, field(order, "tokens")->formattingMode());
        // Here the array comes from `maxOccurs='unbounded'`: the scalar type INT is replaced by
        // its array form.
        EXPECT_EQ(ET::INT_ARRAY, field(order, "many")->elemType());
        EXPECT_TRUE(field(order, "opt")->isNullable());
        // Both `opt` and `optd` have `minOccurs='0'`, but the default of `optd` supplies a value
        // when the element is absent, so that field is not nullable.
        EXPECT_FALSE(field(order, "optd")->isNullable());
        ASSERT_TRUE(field(order, "optd")->hasDefaultValue());
        // The cast is valid only because the field is an INT, and the data is there only because
        // the default was asserted first. Changing the member's type in the text means changing
        // this cast.
        EXPECT_EQ(4, *static_cast<const int *>(
                         field(order, "optd")->defaultValue().data()));
        EXPECT_TRUE(field(order, "fixed")->hasDefaultValue());
        // "abc" is no int, so the field is left without a default. With none to fall back on, its
        // `minOccurs='0'` makes it nullable, unlike `optd`.
        EXPECT_FALSE(field(order, "bad")->hasDefaultValue());
        EXPECT_TRUE(field(order, "bad")->isNullable());
        // A `maxOccurs` of 0 gives an ordinary scalar field, neither an array nor an omitted
        // member.
        EXPECT_EQ(ET::INT, field(order, "maxZero")->elemType());
        // The enumeration does not change the element type: the field stays a STRING and refers to
        // the enumeration as its constraint.
        EXPECT_EQ(ET::STRING, field(order, "colour")->elemType());
        EXPECT_NE(nullptr, field(order, "colour")->enumerationConstraint());
    }
    const konm_EnumerationDef *colour = f.schema.lookupEnumeration("Colour");
    ASSERT_NE(nullptr, colour);
    // Without explicit ids or the order attribute, ids follow the sorted names. The text lists b,
    // a, c; numbering in that order would have given b the 0 and a the 1.
    EXPECT_EQ(0, colour->lookupId("a"));
    EXPECT_EQ(1, colour->lookupId("b"));
    EXPECT_EQ(2, colour->lookupId("c"));

    // The trace: checked once here.
    const std::string trace = f.trace.str();
    // The trace is searched for fragments instead of being compared whole, so other trace output
    // can change without breaking this test.
    EXPECT_NE(std::string::npos, trace.find("[Starting schema definition]\n"));
    EXPECT_NE(std::string::npos,
              trace.find("    Attribute name=\"OrderType\"\n"));
    EXPECT_NE(std::string::npos, trace.find("   Setting maxOccurs to 1\n"));
    EXPECT_NE(std::string::npos,
              trace.find("    Symbol    = 1073741826:int\n"));
    EXPECT_NE(std::string::npos,
              trace.find(": Error: Invalid default value abc specified for "
                         "Order.bad\n"));
    EXPECT_NE(std::string::npos, trace.find("Type {\n    Symbol    = "));
    EXPECT_NE(std::string::npos, trace.find("    Override  = "));
    EXPECT_NE(std::string::npos, trace.find("[Ending schema definition]\n"));
}

// The enumerators appear as b, a, c in all cases, so sorted and given order can be told apart. By
// default the names are sorted: a=0, b=1, c=2. With `preserveEnumOrder` the text order counts:
// b=0, a=1, c=2. An explicit 5 on b also keeps the order, and the others continue from it: a=6,
// c=7.
TEST(SchemaParserTest, EnumeratorOrderAndIds)
{
    // Both strings are inserted directly behind a quoted attribute value, so a non-empty one
    // starts with a space. `a`, `b` and `c` are the ids expected for the enumerators of those
    // names.
    struct Case {
        const char *typeAttributes;
        const char *firstId;
        int         a, b, c;
    } const cases[] = {
        {"", "", 0, 1, 2},
        {" em:preserveEnumOrder='true'", "", 1, 0, 2},
        {"", " em:id='5'", 6, 5, 7},
    };
    for (const Case &c : cases) {
        Fixture f;
        // The element `R` is needed because an enumeration is built only when a record field
        // reaches it. The `em` prefix is bound to the registry's own constant, so the test follows
        // that constant if it changes.
        const std::string text = schemaText(
            std::string("<xs:simpleType name='E'") + c.typeAttributes
                + "><xs:restriction base='xs:string'>"
                  "<xs:enumeration value='b'" + c.firstId + "/>"
                  "<xs:enumeration value='a'/><xs:enumeration value='c'/>"
                  "</xs:restriction></xs:simpleType>"
                  "<xs:element name='R'><xs:complexType><xs:sequence>"
                  "<xs:element name='e' type='E'/>"
                  "</xs:sequence></xs:complexType></xs:element>",
            std::string(" xmlns:em='") + kofxml::NamespaceRegistry::
                                              k_ELEMENT_MODEL_URI + "'");
        ASSERT_EQ(0, f.parse(text)) << f.error.message();
        const konm_EnumerationDef *e = f.schema.lookupEnumeration("E");
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(c.a, e->lookupId("a")) << c.typeAttributes << c.firstId;
        EXPECT_EQ(c.b, e->lookupId("b")) << c.typeAttributes << c.firstId;
        EXPECT_EQ(c.c, e->lookupId("c")) << c.typeAttributes << c.firstId;
    }
}

// These cases concern checks on finished declarations, where an element is named by its path, such
// as `R.a`. With `minOccurs='3'` the default `maxOccurs` of 1 is too small. A base64Binary is an
// array already and cannot be repeated. A forward reference to `Later` is an error only if no
// definition follows, as the third and fifth cases show together.
TEST(SchemaParserTest, BuildChecksAndShapes)
{
    struct Case {
        int         line;
        const char *body;
        const char *message;   // null: success
    } const cases[] = {
        {__LINE__,
         "<xs:element name='R'><xs:complexType><xs:sequence>"
         "<xs:element name='a' type='xs:int' minOccurs='3'/>"
         "</xs:sequence></xs:complexType></xs:element>",
         "'maxOccurs' value must be greater or equal to 'minOccurs' value "
         "for element \"R.a\"."},
        {__LINE__,
         "<xs:element name='R'><xs:complexType><xs:sequence>"
         "<xs:element name='a' type='xs:base64Binary' maxOccurs='unbounded'/>"
         "</xs:sequence></xs:complexType></xs:element>",
         "'maxOccurs' is not supported for array types on element \"R.a\"."},
        {__LINE__,
         "<xs:element name='R'><xs:complexType><xs:sequence>"
         "<xs:element name='a' type='Later'/>"
         "</xs:sequence></xs:complexType></xs:element>",
         "Undefined type \"Later\" referenced from element \"R.a\"."},
        {__LINE__,
         "<xs:element name='R'><xs:complexType><xs:sequence>"
         "<xs:element name='a' type='xs:int'/>"
         "<xs:element name='a' type='xs:int'/>"
         "</xs:sequence></xs:complexType></xs:element>",
         "R.a is defined twice."},
        {__LINE__,
         "<xs:element name='R'><xs:complexType><xs:sequence>"
         "<xs:element name='a' type='Later'/>"
         "</xs:sequence></xs:complexType></xs:element>"
         "<xs:simpleType name='Later'><xs:restriction base='xs:int'>"
         "<xs:enumeration value='x'/></xs:restriction></xs:simpleType>",
         nullptr},
        {__LINE__,
         "<xs:element name='R'><xs:complexType><xs:sequence>"
         "<xs:element name='a' type='xs:int' maxOccurs='99999999999999'/>"
         "</xs:sequence></xs:complexType></xs:element>",
         nullptr},
    };
    for (const Case &c : cases) {
        Fixture f;
        const int rc = f.parse(schemaText(c.body));
        if (c.message) {
            EXPECT_EQ(-1, rc) << "case at line " << c.line;
            EXPECT_EQ(c.message, f.error.message())
                << "case at line " << c.line;
        }
        else {
            // The successful cases are the forward reference to an int type with enumerators,
            // which are accepted on a type that is no string, and a `maxOccurs` of 99999999999999,
            // which lies beyond the int range and is still not an error.
            EXPECT_EQ(0, rc) << "case at line " << c.line << ": "
                             << f.error.message();
            EXPECT_NE(nullptr, f.schema.lookupRecord("R"));
        }
    }
}

// Uses one type for the shapes that do not map onto a plain scalar field: a member of its own
// type, a choice inside a sequence, a repeated anonymous choice and a list whose elements may be
// nil.
TEST(SchemaParserTest, NestedChoiceSelfReferenceAndNillableList)
{
    Fixture f;
    const std::string text = schemaText(
        "<xs:complexType name='Node'><xs:sequence>"
        " <xs:element name='next' type='Node' minOccurs='0'/>"
        " <xs:choice><xs:element name='x' type='xs:int'/>"
        "  <xs:element name='y' type='xs:string'/></xs:choice>"
        " <xs:element name='rows' maxOccurs='unbounded'><xs:complexType>"
        "  <xs:choice><xs:element name='p' type='xs:int'/></xs:choice>"
        " </xs:complexType></xs:element>"
        " <xs:element name='nums' type='IntList' nillable='true'/>"
        "</xs:sequence></xs:complexType>"
        "<xs:simpleType name='IntList'><xs:list itemType='xs:int'/>"
        "</xs:simpleType>"
        "<xs:element name='Node' type='Node'/>");
    ASSERT_EQ(0, f.parse(text)) << f.error.message();
    const konm_RecordDef *node = f.schema.lookupRecord("Node");
    ASSERT_NE(nullptr, node);
    // The four fields are `next`, the nested choice, `rows` and `nums`. The nested choice takes
    // one position of its own; its members x and y are not merged into the outer record.
    ASSERT_EQ(4, node->numFields());
    EXPECT_EQ(ET::LIST, node->field(0).elemType());
    // Pointer equality matters here: the member refers back to the record being built. Expanding
    // the type anew at each reference would not come to an end.
    EXPECT_EQ(node, node->field(0).recordConstraint());
    EXPECT_TRUE(node->field(0).isNullable());
    // The nested choice: an unnamed LIST field over a CHOICE record.
    EXPECT_EQ(nullptr, node->field(1).fieldName());
    ASSERT_NE(nullptr, node->field(1).recordConstraint());
    EXPECT_EQ(konm_RecordDef::CHOICE,
              node->field(1).recordConstraint()->recordType());
    // The choice is the whole content of the anonymous type, so it needs no unnamed field in
    // between. `maxOccurs='unbounded'` then selects the array form of CHOICE.
    EXPECT_EQ(ET::CHOICE_ARRAY, node->field(2).elemType());
    // The nillable list of int: a TABLE over one unnamed INT field.
    const konm_FieldDef &nums = node->field(3);
    // Without `nillable`, a list of int would be an INT_ARRAY. The nillable one becomes a table
    // with a row for each value, so the null state can belong to a row's field.
    EXPECT_EQ(ET::TABLE, nums.elemType());
    ASSERT_NE(nullptr, nums.recordConstraint());
    ASSERT_EQ(1, nums.recordConstraint()->numFields());
    EXPECT_EQ(ET::INT, nums.recordConstraint()->field(0).elemType());
    // The value is `k_NILLABLE`, and it is expected on the inner field.
    EXPECT_EQ(0x80000, nums.recordConstraint()->field(0).formattingMode());
    EXPECT_EQ(nullptr, nums.recordConstraint()->field(0).fieldName());
}

// The main document names a.xsd twice, and a.xsd names itself and the main document, so the parse
// succeeds only if repeated references are recognised. The documents also depend on each other:
// the type A in a.xsd uses B, which is defined only in b.xsd.
TEST(SchemaParserTest, IncludesAndImportsAreReadOnceBreadthFirst)
{
    Fixture f;
    f.documents["a.xsd"] = schemaText(
        "<xs:include schemaLocation='a.xsd'/>"
        "<xs:include schemaLocation='main.xsd'/>"
        "<xs:complexType name='A'><xs:sequence>"
        "<xs:element name='v' type='B'/></xs:sequence></xs:complexType>",
        " targetNamespace='urn:t'");
    f.documents["b.xsd"] = schemaText(
        "<xs:simpleType name='B'><xs:restriction base='xs:int'/>"
        "</xs:simpleType>", " targetNamespace='urn:t'");
    f.documents[""] = schemaText("", " targetNamespace='urn:o'");
    const std::string text = schemaText(
        "<xs:include schemaLocation='a.xsd'/>"
        "<xs:include schemaLocation='a.xsd'/>"
        "<xs:include schemaLocation='b.xsd'/>"
        "<xs:import namespace='urn:o'/>"
        "<xs:element name='Root' type='t:A'/>",
        " targetNamespace='urn:t' xmlns:t='urn:t'");
    ASSERT_EQ(0, f.parse(text)) << f.error.message();
    EXPECT_EQ(1, f.resolved["a.xsd"]);
    EXPECT_EQ(1, f.resolved["b.xsd"]);
    EXPECT_EQ(1, f.resolved[""]);
    // `count` does not insert an entry, unlike the subscript. The main document is absent from the
    // map, so a request for it would also have failed to resolve.
    EXPECT_EQ(0, f.resolved.count("main.xsd"));
    const konm_RecordDef *root = f.schema.lookupRecord("Root");
    ASSERT_NE(nullptr, root);
    // The type is found across three documents: `Root` has the type A from a.xsd, whose member `v`
    // has the type B from b.xsd, a restriction of int.
    EXPECT_EQ(ET::INT, root->field(0).elemType());

    // An included document has to share the target namespace of the one including it. The message
    // gives both namespaces, while the source is the included document, since the mismatch is
    // found there.
    Fixture bad;
    bad.documents["a.xsd"] = schemaText("", " targetNamespace='urn:x'");
    EXPECT_EQ(-1, bad.parse(schemaText("<xs:include schemaLocation='a.xsd'/>",
                                       " targetNamespace='urn:t'")));
    EXPECT_EQ("Bad target namespace: got 'urn:x', expected 'urn:t' "
              "schemaLocation='a.xsd'",
              bad.error.message());
    EXPECT_EQ("a.xsd", bad.error.source());
}

// Every success row names the record it must produce, and every failure row the exact message. In
// the row for type S, the base is S itself: such a chain would never lead to a built-in type, so
// it has to be refused. The last row reaches the declaration of R through `ref` instead of a type.
TEST(SchemaParserTest, ReadingEdgeCases)
{
    struct Case {
        int         line;
        const char *body;
        const char *message;   // null: success
        const char *record;    // a record expected on success
    } const cases[] = {
        // Foreign elements inside appinfo and documentation are skipped
        // with all their content.
        {__LINE__,
         "<xs:annotation><xs:appinfo><x:a xmlns:x='urn:x'><x:b/></x:a>"
         "</xs:appinfo><xs:documentation><p>t</p></xs:documentation>"
         "</xs:annotation>"
         "<xs:element name='R'><xs:complexType><xs:sequence>"
         "<xs:element name='a' type='xs:int'/></xs:sequence></xs:complexType>"
         "</xs:element>",
         nullptr, "R"},
        // A root element named after its complex type: one record.
        {__LINE__,
         "<xs:complexType name='R'><xs:sequence>"
         "<xs:element name='a' type='xs:int'/></xs:sequence></xs:complexType>"
         "<xs:element name='R' type='R'/>",
         nullptr, "R"},
        {__LINE__,
         "<xs:element name='R'><xs:complexType><xs:choice>"
         "<xs:element name='a' type='xs:int'/></xs:choice>"
         "<xs:attribute name='z' type='xs:int'/></xs:complexType></xs:element>",
         "Attributes are supported only on <sequence> and <all> types.",
         nullptr},
        {__LINE__,
         "<xs:element name='R'><xs:complexType><xs:sequence>"
         "<xs:element name='a' type='xs:int'/></xs:sequence>"
         "<xs:attribute name='z' type='xs:int' use='sometimes'/>"
         "</xs:complexType></xs:element>",
         "'use' attribute must have value 'optional', 'prohibited', or "
         "'required'.",
         nullptr},
        {__LINE__,
         "<xs:element name='R'><xs:complexType name='N'/></xs:element>",
         "Only top-level types may have names.", nullptr},
        {__LINE__, "<xs:complexType/>", "Top-level type is missing name.",
         nullptr},
        {__LINE__,
         "<xs:simpleType name='S'><xs:restriction base='S'/></xs:simpleType>",
         "Recursive extension or restriction of type \"S\".", nullptr},
        {__LINE__, "<xs:element name='a'/>", "Element definition has no type",
         nullptr},
        {__LINE__, "<xs:element type='xs:int'/>", "Element is missing name",
         nullptr},
        {__LINE__,
         "<xs:element name='R'><xs:complexType><xs:sequence>"
         "<xs:element ref='o:x' xmlns:o='urn:o'/></xs:sequence>"
         "</xs:complexType></xs:element>",
         "No such element: \"x\".  Missing or incorrect namespace prefix?",
         nullptr},
        {__LINE__, "<xs:import schemaLocation='x'/>",
         "attribute 'namespace' must be specified for <import>", nullptr},
        {__LINE__, "<xs:include/>", "attribute 'schemaLocation' is empty",
         nullptr},
        {__LINE__,
         "<xs:element name='R'><xs:complexType><xs:sequence>"
         "<xs:element name='a' type='xs:int'/></xs:sequence>"
         "</xs:complexType></xs:element>"
         "<xs:element name='S'><xs:complexType>"
         "<xs:sequence><xs:element ref='R'/></xs:sequence>"
         "</xs:complexType></xs:element>",
         nullptr, "S"},
    };
    for (const Case &c : cases) {
        Fixture f;
        const int rc = f.parse(schemaText(c.body));
        if (c.message) {
            EXPECT_EQ(-1, rc) << "case at line " << c.line;
            EXPECT_EQ(c.message, f.error.message())
                << "case at line " << c.line;
        }
        else {
            EXPECT_EQ(0, rc) << "case at line " << c.line << ": "
                             << f.error.message();
            // `record` is null in the failing rows, so it may be used only in this branch.
            EXPECT_NE(nullptr, f.schema.lookupRecord(c.record))
                << "case at line " << c.line;
        }
    }
}

// The first part uses a record that existed before the parse, which shows that a failed reading
// neither clears nor replaces earlier definitions. The second part is a successful parse that
// builds nothing.
TEST(SchemaParserTest, ReadingFailureLeavesTheSchemaAlone)
{
    Fixture f;
    f.schema.createRecord("Kept", konm_RecordDef::SEQUENCE);
    EXPECT_EQ(-1, f.parse(schemaText("<xs:bogus/>")));
    EXPECT_NE(nullptr, f.schema.lookupRecord("Kept"));

    // A simple-typed root element and an unreached named type build
    // nothing; an enumeration of a restricted int is ignored.
    Fixture g;
    EXPECT_EQ(0, g.parse(schemaText(
                     "<xs:simpleType name='E'><xs:restriction base='xs:string'>"
                     "<xs:enumeration value='x'/></xs:restriction>"
                     "</xs:simpleType><xs:element name='e' type='E'/>"
                     "<xs:complexType name='Unused'><xs:sequence>"
                     "<xs:element name='a' type='xs:int'/></xs:sequence>"
                     "</xs:complexType>")))
        << g.error.message();
    // Records start from root elements with complex types. The only root here has a simple type,
    // and no element refers to `Unused`.
    EXPECT_EQ(0, g.schema.numRecords());
    // E is used by the root element `e` alone. With no record field to constrain, it is not built,
    // although the document defines it and the parse succeeds.
    EXPECT_EQ(0, g.schema.numEnumerations());
}

// Nesting is controlled by the schema text, so the parser has to stop at a depth of its own and
// report an error before recursion exhausts the stack.
TEST(SchemaParserTest, DeepNestingIsRefusedNotOverflowed)
{
    std::string body;
    std::string tail;
    // Each of the 5000 levels opens three schema elements. The closing tags are the same at every
    // level, so appending them still closes the levels in the right order.
    for (int i = 0; i < 5000; ++i) {
        body += "<xs:element name='e'><xs:complexType><xs:sequence>";
        tail += "</xs:sequence></xs:complexType></xs:element>";
    }
    Fixture f;
    EXPECT_EQ(-1, f.parse(schemaText(body + "<xs:element name='x' "
                                            "type='xs:int'/>" + tail)));
    // Position 0 means that the message begins with this text. The rest is left open, so the test
    // does not fix the exact limit, only that it lies below this depth.
    EXPECT_EQ(0u, f.error.message().find(
                      "Records nested too deeply at element \""))
        << f.error.message();
}

TEST(SchemaParserTest, LongNamesSurviveTheSharedTypeCopy)
{
    // Names beyond the short-string size allocate: the copy made for the
    // second root element and the included document's location exercise
    // the arena (the sanitizer build checks that nothing leaks).
    Fixture f;
    // The key must equal the location that the <include> below spells across two adjacent string
    // literals; the compiler joins them without a separator.
    f.documents["a-rather-long-location-of-an-included-document.xsd"] =
        schemaText("<xs:simpleType name='AnEnumerationWithALongName'>"
                   "<xs:restriction base='xs:string'>"
                   "<xs:enumeration value='anEnumeratorWithALongName'/>"
                   "</xs:restriction></xs:simpleType>");
    ASSERT_EQ(0, f.parse(schemaText(
                     "<xs:include schemaLocation='a-rather-long-location-of-"
                     "an-included-document.xsd'/>"
                     "<xs:complexType name='ASharedComplexTypeName'>"
                     "<xs:sequence>"
                     "<xs:element name='aFieldWithAVeryLongName' "
                     "type='AnEnumerationWithALongName'/>"
                     "</xs:sequence></xs:complexType>"
                     "<xs:element name='TheFirstRootElementName' "
                     "type='ASharedComplexTypeName'/>"
                     "<xs:element name='TheSecondRootElementName' "
                     "type='ASharedComplexTypeName'/>")))
        << f.error.message();
    // Both roots are checked down to the enumeration, because each has a record of its own and the
    // shared type must give both of them the complete field.
    for (const char *name :
         {"TheFirstRootElementName", "TheSecondRootElementName"}) {
        const konm_RecordDef *record = f.schema.lookupRecord(name);
        ASSERT_NE(nullptr, record) << name;
        const konm_FieldDef *only = field(record, "aFieldWithAVeryLongName");
        ASSERT_NE(nullptr, only) << name;
        ASSERT_NE(nullptr, only->enumerationConstraint());
        // A single enumerator gets the id 0, so the lookup shows that the long name arrived
        // intact.
        EXPECT_EQ(0, only->enumerationConstraint()->lookupId(
                         "anEnumeratorWithALongName"));
    }
}


// The cycle runs from the main document to a.xsd and back. b.xsd is reached from both of them;
// reading it again would declare `fromB` a second time.
TEST(SchemaParserTest, IncludedDocumentsAreReadOnceEvenInCycles)
{
    Fixture f;
    // a.xsd includes the main document back and itself; b.xsd is
    // included twice.
    f.documents["a.xsd"] = schemaText(
        "<xs:include schemaLocation='main.xsd'/>"
        "<xs:include schemaLocation='a.xsd'/>"
        "<xs:include schemaLocation='b.xsd'/>"
        "<xs:element name='fromA' type='xs:int'/>",
        " targetNamespace='urn:t' xmlns='urn:t'");
    f.documents["b.xsd"] = schemaText(
        "<xs:element name='fromB' type='xs:string'/>",
        " targetNamespace='urn:t' xmlns='urn:t'");
    // The parse is verbose because a repeated include is no error: apart from the request counts,
    // only the trace shows that it was noticed and skipped.
    ASSERT_EQ(0, f.parse(schemaText("<xs:include schemaLocation='a.xsd'/>"
                                    "<xs:include schemaLocation='b.xsd'/>",
                                    " targetNamespace='urn:t' xmlns='urn:t'"),
                         true))
        << f.error.message();
    EXPECT_EQ(1, f.resolved["a.xsd"]);
    EXPECT_EQ(1, f.resolved["b.xsd"]);
    // The subscript creates an entry of 0 for a location that was not requested, so this holds
    // whether or not the key exists.
    EXPECT_EQ(0, f.resolved["main.xsd"]);
    EXPECT_NE(std::string::npos,
              f.trace.str().find("Schema already included. Ignored "
                                 "schemaLocation='main.xsd'"));
}

// ---------------------------------------------------------------------------
// Type descriptions and documents

namespace typedescriptions {

using kofxml::SchemaParser_BuiltInType;
using kofxml::SchemaParser_Document;
using kofxml::SchemaParser_ElementDecl;
using kofxml::SchemaParser_QName;
using kofxml::SchemaParser_TypeDecl;
using kofxml::SchemaParser_Util;

// Finds a row by comparing names and returns a pointer into the parser's own table, which the
// caller must not free. An unknown name gives null. The marker for complex types cannot be found
// this way, since it is not registered under a name.
const SchemaParser_BuiltInType *builtIn(const char *name)
{
    int                             count = 0;
    const SchemaParser_BuiltInType *rows  = SchemaParser_BuiltInType::table(
                                                                    &count);
    for (int i = 0; i < count; ++i) {
        if (std::string(rows[i].name) == name) {
            return &rows[i];
        }
    }
    return nullptr;
}

std::string dump(const SchemaParser_TypeDecl &type)
{
    std::ostringstream stream;
    SchemaParser_Util::dumpType(stream, type);
    return stream.str();
}

// Traces the numbering rule: A, B and C get 0, 1 and 2; an explicit 10 for D makes E 11; F is set
// to the int maximum, and G repeats that value because adding 1 would overflow.
TEST(SchemaParserTypes, EnumeratorsAreNumberedAfterTheLast)
{
    // Declared before the type, so it is destroyed after it. The type's strings and vectors hold
    // memory from this resource and must not outlive it; the tests below keep the same order.
    std::pmr::monotonic_buffer_resource arena;
    SchemaParser_TypeDecl               type(&arena);
    const int next = SchemaParser_TypeDecl::k_NEXT_ID;
    type.addEnumerator("A", next);
    type.addEnumerator("B", next);
    type.addEnumerator("C", next);
    // The flag is still false after three automatic ids and turns true with the first explicit
    // one. It then stays set, though E is numbered automatically again.
    EXPECT_FALSE(type.preserveEnumOrder);
    type.addEnumerator("D", 10);
    EXPECT_TRUE(type.preserveEnumOrder);
    type.addEnumerator("E", next);
    type.addEnumerator("F", 0x7FFFFFFF);
    type.addEnumerator("G", next);   // stays at the maximum
    const std::vector<std::pair<std::string, int>> expected = {
        {"A", 0}, {"B", 1}, {"C", 2}, {"D", 10}, {"E", 11},
        {"F", 0x7FFFFFFF}, {"G", 0x7FFFFFFF}};
    ASSERT_EQ(expected.size(), type.enumerators.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].first, std::string(type.enumerators[i].name));
        EXPECT_EQ(expected[i].second, type.enumerators[i].id);
        // A name created with the default resource would hold the same characters, so only this
        // comparison shows that the arena given to the type is passed down to its enumerators.
        EXPECT_EQ(&arena, type.enumerators[i].name.get_allocator().resource());
    }
}

// The types form a chain: `derived` is based on `listOfInt`, which is based on `integer`. Only the
// last has a built-in row and only the middle one is a list, so INT_ARRAY for `derived` requires
// both properties to be looked up through its bases.
TEST(SchemaParserTypes, ElementTypesFollowTheBaseChainAndLists)
{
    std::pmr::monotonic_buffer_resource arena;
    SchemaParser_TypeDecl integer(&arena), listOfInt(&arena),
        derived(&arena), bare(&arena), member(&arena);
    integer.builtIn = builtIn("int");
    ASSERT_TRUE(integer.builtIn);
    listOfInt.base   = &integer;
    listOfInt.isList = true;
    derived.base     = &listOfInt;   // a restriction of the list
    // Only a name is set, the state of a type that has been referenced but not defined. The result
    // is then -1, which the dump below shows as VOID with a null XML type.
    bare.name        = SchemaParser_QName(2, "Bare", &arena);

    EXPECT_EQ(ET::INT, SchemaParser_Util::elementTypeOf(integer));
    EXPECT_EQ(ET::INT_ARRAY, SchemaParser_Util::elementTypeOf(listOfInt));
    EXPECT_EQ(ET::INT_ARRAY, SchemaParser_Util::elementTypeOf(derived));
    EXPECT_EQ(-1, SchemaParser_Util::elementTypeOf(bare));

    // A member makes a type complex: a LIST.
    member.addMember("x", nullptr);
    // The marker is recognised by its address, so `addMember` must set this very row and not one
    // with equal content. A null declaration is enough to make the type complex.
    EXPECT_EQ(SchemaParser_BuiltInType::complexType(), member.builtIn);
    EXPECT_EQ(ET::LIST, SchemaParser_Util::elementTypeOf(member));
    EXPECT_EQ("complexType", std::string(member.builtIn->name));

    EXPECT_EQ("{\n"
              "    Symbol    = 2:Bare\n"
              "    XML Type  = (null)\n"
              "    konm Type = VOID\n"
              "    max value = 0\n"
              "}",
              dump(bare));
}

// `small` leaves its own `maxValue` at 0, and its dump shows the 2147483647 set on its base.
// `order` covers the three kinds of member lines: a complete declaration, one without a type or
// default, and no declaration at all.
TEST(SchemaParserTypes, DumpShowsOverrideMembersAndTheFirstMaximum)
{
    std::pmr::monotonic_buffer_resource arena;
    SchemaParser_TypeDecl small(&arena), base(&arena), order(&arena);
    base.builtIn  = builtIn("int");
    base.maxValue = 2147483647;
    small.base    = &base;
    small.name    = SchemaParser_QName(1, "Small", &arena);

    // `unresolved` keeps its initial values, so its line shows both occurrence bounds as 1 and
    // prints type and default as (null).
    SchemaParser_ElementDecl typed(&arena), unresolved(&arena);
    typed.type         = &small;
    typed.minOccurs    = 0;
    typed.maxOccurs    = 5;
    typed.defaultValue = "7";
    order.name         = SchemaParser_QName(1, "Order", &arena);
    order.overrideName = SchemaParser_QName(3, "Renamed", &arena);
    order.addMember("count", &typed);
    order.addMember("later", &unresolved);
    order.addMember("gone", nullptr);

    EXPECT_EQ("{\n"
              "    Symbol    = 1:Small\n"
              "    XML Type  = int\n"
              "    konm Type = INT\n"
              "    max value = 2147483647\n"
              "}",
              dump(small));
    EXPECT_EQ("{\n"
              "    Symbol    = 1:Order\n"
              "    Override  = 3:Renamed\n"
              "    XML Type  = complexType\n"
              "    konm Type = LIST\n"
              "    max value = 0\n"
              "    Fields = [\n"
              "        Name = count, minOccurs = 0, maxOccurs = 5, "
              "Type = 1:Small, defaultValue = 7\n"
              "        Name = later, minOccurs = 1, maxOccurs = 1, "
              "Type = (null), defaultValue = (null)\n"
              "        Name = gone, (null element)\n"
              "    ]\n"
              "}",
              dump(order));
}

// The rows cover both sides of the limits. A CHAR is given as a number: 65 becomes "A", -128 the
// byte 0x80, and 128 is refused. An INT may have a leading blank but no trailing letter. 29
// February is valid in 2024 and not in 2023. A DATETIME of 03:04:05 at +01:00 is stored as
// 02:04:05 in UTC, whereas TIMETZ keeps the time and its zone.
TEST(SchemaParserTypes, DefaultValuesByElementType)
{
    struct Case {
        int         type;
        const char *text;
        int         rc;
        const char *printed;   // the value afterwards, when it succeeded
    } cases[] = {
        {ET::CHAR, "65", 0, "A"},
        {ET::CHAR, "-128", 0, "\x80"},
        {ET::CHAR, "128", -1, ""},
        {ET::SHORT, "32767", 0, "32767"},
        {ET::SHORT, "40000", -1, ""},
        {ET::SHORT, "-32769", -1, ""},
        {ET::INT, " 42", 0, "42"},
        {ET::INT, "4x", -1, ""},
        {ET::INT64, "-9000000000", 0, "-9000000000"},
        {ET::FLOAT, "0.5", 0, "0.5"},
        {ET::DOUBLE, "-INF", 0, "-inf"},
        {ET::STRING, " as it is ", 0, " as it is "},
        {ET::BOOL, "TRUE", 0, "1"},
        {ET::BOOL, "yes", -1, ""},
        {ET::DECIMAL64, "", -1, ""},
        {ET::DECIMAL64, "1.25", 0, "1.25"},
        {ET::DATE, "2024-02-29", 0, "29FEB2024"},
        {ET::DATE, "2023-02-29", -1, ""},
        {ET::DATETIME, "2024-01-02T03:04:05+01:00", 0,
         "02JAN2024_02:04:05.000000"},
        {ET::TIMETZ, "03:04:05+01:00", 0, "03:04:05.000000+0100"},
        {ET::INT_ARRAY, "1", -1, ""},
        {ET::LIST, "", -1, ""},
    };
    for (const Case &c : cases) {
        const konm_Descriptor *descriptor = konm_Descriptor::forType(c.type);
        // Raw memory shared by all element types of the table, so its size and alignment must
        // suffice for the largest of them. It holds no value until `unsetConstruct` has run, which
        // therefore comes before the element reference.
        alignas(16) unsigned char storage[128];
        descriptor->unsetConstruct(storage, 0, nullptr);
        // Starts with bit 0 set, the position passed to the element reference, so the element
        // begins as null. A successful conversion has to clear the bit, and a failed one has to
        // leave it set.
        std::uint32_t      nullWord = 1;
        const konm_ElemRef element(storage, descriptor, &nullWord, 0);
        EXPECT_EQ(c.rc, SchemaParser_Util::parseDefaultValue(c.text, element))
            << ET::toAscii(c.type) << " '" << c.text << "'";
        if (c.rc == 0) {
            EXPECT_EQ(0u, nullWord) << c.text;
            std::ostringstream printed;
            element.print(printed);
            EXPECT_EQ(c.printed, printed.str()) << ET::toAscii(c.type);
        }
        else {
            EXPECT_EQ(1u, nullWord) << c.text;
        }
        // Ends the value constructed above, which may own memory, as a string can. The checks in
        // this loop are EXPECTs, which do not leave the function, so this call is reached after a
        // failed check too.
        descriptor->destroy(storage);
    }
}

// The documents form a tree: `main` has the children `child` and `sibling`, and `grand` belongs to
// `child`. Seen from `grand`, its ancestors are `child` and `main`, which give -1, while `sibling`
// is merely read already and gives 0.
TEST(SchemaParserTypes, DocumentsAreReadOnce)
{
    std::pmr::monotonic_buffer_resource arena;
    // Places a document in the arena without ever destroying it. That loses nothing, because the
    // location string takes its memory from the same arena. A document without a parent gets kind
    // 0, any other kind 1, and the prefix bindings stay null, so the function under test must
    // manage without them.
    auto doc = [&](const char *location, int ns, SchemaParser_Document *parent) {
        return new (arena.allocate(sizeof(SchemaParser_Document)))
            SchemaParser_Document{
                parent ? 1 : 0, parent,
                std::pmr::string(location, &arena), nullptr, ns};
    };
    SchemaParser_Document *main    = doc("main.xsd", 1, nullptr);
    SchemaParser_Document *child   = doc("child.xsd", 1, main);
    SchemaParser_Document *sibling = doc("sibling.xsd", 2, main);
    SchemaParser_Document *grand   = doc("grand.xsd", 1, child);
    std::pmr::vector<SchemaParser_Document *> documents(
                                         {main, child, sibling, grand}, &arena);
    // Location and namespace have to match together: sibling.xsd is known under namespace 2 and
    // counts as new under 1. The prefix "main.xs" must not match "main.xsd".
    struct Case {
        const char *location;
        int         ns;
        int         expected;
    } cases[] = {
        {"main.xsd", 1, -1},      // an ancestor of the one being read
        {"child.xsd", 1, -1},
        {"grand.xsd", 1, -1},     // the one being read
        {"sibling.xsd", 2, 0},    // read already, elsewhere
        {"sibling.xsd", 1, 1},    // another target namespace: new
        {"main.xs", 1, 1},        // locations compare whole
        {"other.xsd", 1, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, SchemaParser_Util::isNewDocument(
                                  documents, grand, c.location, c.ns))
            << c.location << " " << c.ns;
    }
    // Read from the sibling, the main document's other children are not
    // its ancestors.
    EXPECT_EQ(0, SchemaParser_Util::isNewDocument(documents, sibling,
                                                  "child.xsd", 1));
}

}  // namespace typedescriptions

}  // namespace
