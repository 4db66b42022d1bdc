/*
 * Drives schema-described aggregates through the BER, JSON and XML codecs by way of
 * kezm_CodecValue, a view over an aggregate's raw data that the encoders read and the decoders
 * write through. A test builds its own schema, makes aggregates from it by record name, fills
 * them, and runs them through small encode and decode helpers that return the codec's result code
 * and messages. Round trips compare the text and the values of the original with those of the
 * decoded copy. Other tests give the same documents to handwritten C++ types and to aggregates and
 * expect the same outcome. The last part encodes and decodes rows with member plans on and off and
 * expects identical results; that switch is static state, so the order in which it is set and
 * reset matters.
 */
#include <kezm_codecvalue.h>

#include <kezm_aggregate.h>

#include <kofber_berconstants.h>
#include <kofber_berdecoder.h>
#include <kofber_berencoder.h>
#include <kofber_berencoderoptions.h>
#include <kofber_bertypeutil.h>
#include <kofber_testtypes.t.h>

#include <kofjsn_decoder.h>
#include <kofxml_decodercontexts.h>
#include <kofxml_encoder.h>
#include <kofxml_encoderoptions.h>
#include <kofxml_decoderoptions.h>
#include <kofxml_minireader.h>
#include <kofjsn_decoderoptions.h>
#include <kofjsn_encoder.h>
#include <kofjsn_encoderoptions.h>

#include <konm_choice.h>
#include <konm_choicearray.h>
#include <konm_elemtype.h>
#include <konm_enumerationdef.h>
#include <konm_fielddesc.h>
#include <konm_list.h>
#include <konm_recorddef.h>
#include <konm_schema.h>
#include <konm_table.h>

#include <kemdfp_decimalcore.h>
#include <kemt_date.h>
#include <kemt_datetime.h>

#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>

namespace {

typedef konm_ElemType T;
typedef konm_RecordDef R;
typedef kofber::CodecCategory C;

// A null with a type: the same argument of appendField also takes enumeration pointers, so the
// pointer's type tells which kind of constraint is being left out.
const R *const k_NONE = nullptr;

// The schema of the codec tests:
//   Colour { RED 3, GREEN 5 }
//   Inner  SEQUENCE { INT x (default 7), STRING s }
//   Pick   CHOICE   { INT i, STRING t, LIST in: Inner }
//   Outer  SEQUENCE { INT n, STRING name, INT colour: Colour,
//                     STRING colourName: Colour, INT_ARRAY ints,
//                     LIST inner, TABLE rows: Inner, CHOICE pick: Pick,
//                     CHOICE_ARRAY picks: Pick, CHAR_ARRAY bytes,
//                     CHAR_ARRAY text (TEXT), DOUBLE d, DATE day,
//                     DATETIME when, BOOL flag, DECIMAL64 dec,
//                     INT opt (default null, no default),
//                     INT optDefault (default null flag, default 9),
//                     TABLE nums: Scalar, SHORT (unnamed),
//                     TABLE nillableRows: Inner (NILLABLE) }
//   Scalar SEQUENCE { INT (unnamed) }
//   Pair   SEQUENCE { INT a, INT b }
//   Wide   SEQUENCE { INT a, INT b, INT c }
struct CodecSchema {
    // One schema object per test fixture. It is a shared pointer because initByName takes it in
    // that form, and PlanSchema adds its own records through it after this constructor has run.
    std::shared_ptr<konm_Schema> d_schema = std::make_shared<konm_Schema>();

    // Builds the records bottom up: a field that refers to a record or an enumeration needs its
    // pointer, so Colour, Inner, Pick and Scalar exist before Outer names them.
    CodecSchema()
    {
        konm_Schema         &s      = *d_schema;
        konm_EnumerationDef *colour = s.createEnumeration("Colour");
        colour->addEnumerator("RED", 3);
        colour->addEnumerator("GREEN", 5);

        // makeNonNull() hands back untyped storage for the default value, so the cast has to match
        // the element type given to the descriptor, here INT and int.
        konm_FieldDesc seven(T::INT);
        *static_cast<int *>(seven.defaultValue().makeNonNull()) = 7;
        konm_FieldDesc integer(T::INT), string(T::STRING), list(T::LIST),
            table(T::TABLE), choice(T::CHOICE), choices(T::CHOICE_ARRAY),
            ints(T::INT_ARRAY), bytes(T::CHAR_ARRAY), text(T::CHAR_ARRAY),
            real(T::DOUBLE), day(T::DATE), when(T::DATETIME),
            flag(T::BOOL), dec(T::DECIMAL64), shortDesc(T::SHORT);
        // The mode belongs to the field description, not to the element type: "bytes" and "text"
        // are both CHAR_ARRAY, yet the XML test sees the bytes of one and the characters "hi" of
        // the other.
        text.setFormattingMode(kofber::FormattingMode::e_TEXT);
        konm_FieldDesc opt(T::INT);   // default null, no default value
        // Both "opt" and "optDefault" may be null, but the flags make encoders treat them
        // differently: with 3 a null "opt" is left out of the output, with 1 a null "optDefault"
        // is still written. Several tests depend on that difference.
        opt.setFlags(3);
        konm_FieldDesc optDefault(T::INT);
        *static_cast<int *>(optDefault.defaultValue().makeNonNull()) = 9;
        optDefault.setFlags(1);

        R *inner = s.createRecord("Inner", R::SEQUENCE);
        inner->appendField(seven, k_NONE, "x");
        inner->appendField(string, k_NONE, "s");
        R *pick = s.createRecord("Pick", R::CHOICE);
        pick->appendField(integer, k_NONE, "i");
        pick->appendField(string, k_NONE, "t");
        pick->appendField(list, inner, "in");
        R *scalar = s.createRecord("Scalar", R::SEQUENCE);
        // A record whose single field has no name. A table of it acts as an array of plain values:
        // the tests store 4 straight into element 0 of "nums", and XML spells it <nums>4</nums>.
        scalar->appendField(integer, k_NONE, nullptr);

        // The order of these calls is part of the tests. A member's id is its position, so "opt"
        // is 16, "optDefault" 17, the unnamed SHORT 19, and 21 is the first id that does not
        // exist. Inserting a field shifts those numbers and the BER tags built on them; even one
        // added at the end breaks the lookup of 21.
        R *outer = s.createRecord("Outer", R::SEQUENCE);
        outer->appendField(integer, k_NONE, "n");
        outer->appendField(string, k_NONE, "name");
        outer->appendField(integer, colour, "colour");
        outer->appendField(string, colour, "colourName");
        outer->appendField(ints, k_NONE, "ints");
        outer->appendField(list, inner, "inner");
        outer->appendField(table, inner, "rows");
        outer->appendField(choice, pick, "pick");
        outer->appendField(choices, pick, "picks");
        outer->appendField(bytes, k_NONE, "bytes");
        outer->appendField(text, k_NONE, "text");
        outer->appendField(real, k_NONE, "d");
        outer->appendField(day, k_NONE, "day");
        outer->appendField(when, k_NONE, "when");
        outer->appendField(flag, k_NONE, "flag");
        outer->appendField(dec, k_NONE, "dec");
        outer->appendField(opt, k_NONE, "opt");
        outer->appendField(optDefault, k_NONE, "optDefault");
        outer->appendField(table, scalar, "nums");
        outer->appendField(shortDesc, k_NONE, nullptr);
        // NILLABLE sits on the array's field and not on Inner, so "rows" and "nillableRows" share
        // a row type and differ just in how a null row travels.
        konm_FieldDesc nillableTable(T::TABLE);
        nillableTable.setFormattingMode(kofber::FormattingMode::e_NILLABLE);
        outer->appendField(nillableTable, inner, "nillableRows");

        R *pair = s.createRecord("Pair", R::SEQUENCE);
        pair->appendField(integer, k_NONE, "a");
        pair->appendField(integer, k_NONE, "b");
        // Begins like Pair and adds "c" at position 2, which makes a Pair the narrower reader of
        // what a Wide wrote.
        R *wide = s.createRecord("Wide", R::SEQUENCE);
        wide->appendField(integer, k_NONE, "a");
        wide->appendField(integer, k_NONE, "b");
        wide->appendField(integer, k_NONE, "c");
    }

    // Makes an empty aggregate of the named record. Passing T::TABLE as the type gives a table of
    // that record instead. A failed lookup is reported as a test failure, but the aggregate is
    // returned all the same, so the caller runs on.
    kezm_Aggregate make(const char *record, int type = -1) const
    {
        kezm_Aggregate aggregate;
        EXPECT_EQ(0, aggregate.initByName(d_schema, record, type));
        return aggregate;
    }
};

// Writes the aggregate as BER and returns the encoder's code. The output string is assigned on
// failure too and then holds whatever had been written, so callers check the code first. The
// encoder is local, which means the messages belong to this call alone.
int encode(std::string *bytes, const kezm_Aggregate &aggregate,
           std::string *messages = nullptr)
{
    std::stringbuf     buffer;
    kofber::BerEncoder encoder;
    const int          rc =
        encoder.encode(&buffer, kezm_CodecValue(aggregate.rawData()));
    *bytes = buffer.str();
    if (messages) {
        *messages = std::string(encoder.loggedMessages());
    }
    return rc;
}

// Reads BER into an existing aggregate. The value is a view on the aggregate's data, so what the
// decoder stores is seen through the caller's aggregate. The count of skipped elements is filled
// in whether or not decoding succeeds.
int decode(kezm_Aggregate *aggregate, const std::string &bytes,
           int *skipped = nullptr)
{
    std::stringbuf     buffer(bytes);
    kofber::BerDecoder decoder;
    kezm_CodecValue    value(aggregate->rawData());
    const int          rc = decoder.decode(&buffer, &value);
    if (skipped) {
        *skipped = decoder.numUnknownElementsSkipped();
    }
    return rc;
}

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string       text;
    // The loop variable is unsigned on purpose: where char is signed, a byte such as 0x90 would be
    // negative and c >> 4 would index before the table. As unsigned it gives digits[9] and
    // digits[0], the text "90".
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

// Sets most members of an Outer. The reference is const, yet the stores reach the caller's record,
// as field() returns handles onto it. Left unset on purpose are "x" in the rows, "opt",
// "optDefault", "nillableRows" and the selection of picks[1]; tests look at how those gaps are
// encoded.
void fillOuter(const kezm_Aggregate &outer)
{
    // A fatal assertion in a helper returns from the helper alone, so if this first store fails
    // the calling test goes on with an unfilled record.
    ASSERT_FALSE(outer.field("n").storeValue(-12).hasError());
    outer.field("name").storeValue("a name");
    outer.field("colour").storeValue(5);
    outer.field("colourName").storeValue("RED");
    outer.field("ints").resize(3);
    // 70000 does not fit in 16 bits, so an element narrowed on the way would show up. Elements 0
    // and 2 stay as resize() left them.
    outer.field("ints", 1).storeValue(70000);
    outer.field("inner", "s").storeValue("inside");
    outer.field("rows").resize(2);
    outer.field("rows", 0, "s").storeValue("first row");
    outer.field("rows", 1, "s").storeValue("second row");
    // makeSelection() returns the selected member as an aggregate, which lets the store follow in
    // the same expression.
    outer.field("pick").makeSelection("in").field("s").storeValue("chosen");
    outer.field("picks").resize(3);
    outer.field("picks", 0).makeSelection("i").storeValue(1);
    // Element 1 is passed over and has no selection. BER carries that state, while the JSON and
    // XML tests must select something there before they can encode.
    outer.field("picks", 2).makeSelection("t").storeValue("two");
    outer.field("bytes").storeValue("ignored");   // refused: an array
    // Array storage is written directly, since storeValue() refuses an array. makeNonNull() clears
    // the null state and returns the vector. The zero byte in front would cut the value short if
    // it were handled as a terminated string anywhere.
    kezm_AggregateRaw bytes = outer.field("bytes").rawData();
    *static_cast<std::pmr::vector<char> *>(bytes.getElemRef().makeNonNull()) =
        {'\0', '\x7f', 'z'};
    kezm_AggregateRaw text = outer.field("text").rawData();
    *static_cast<std::pmr::vector<char> *>(text.getElemRef().makeNonNull()) =
        {'h', 'i'};
    outer.field("d").storeValue(2.5);
    outer.field("day").storeValue(kemt::Date(2020, 2, 29));
    outer.field("when").storeValue(kemt::Datetime(2021, 3, 4, 5, 6, 7, 8));
    outer.field("flag").storeValue(true);
    // Makes the decimal non-null without giving it a number of its own; what counts is that it is
    // present.
    outer.field("dec").makeValue();
    outer.field("nums").resize(3);
    outer.field("nums", 0).storeValue(4);
    outer.field("nums", 1).storeValue(5);
    outer.field("nums", 2).storeValue(6);
    // The SHORT has no name in the schema, so it is reached by its position.
    outer.fieldAtIndex(19).storeValue(-3);
}

// Gives access to the record's underlying list for a comparison by value. The cast is unchecked,
// so the aggregate must be a LIST, and the reference is good no longer than the aggregate's data.
const konm_List &listOf(const kezm_Aggregate &aggregate)
{
    return *static_cast<const konm_List *>(aggregate.rawData().data());
}

// ---------------------------------------------------------------------------

TEST(CodecValueTest, BerRoundTripOfListsTablesChoicesAndChoiceArrays)
{
    CodecSchema    s;
    kezm_Aggregate outer = s.make("Outer");
    fillOuter(outer);

    std::string bytes, messages;
    ASSERT_EQ(0, encode(&bytes, outer, &messages)) << messages;

    kezm_Aggregate decoded = s.make("Outer");
    // Starts at -1 so that the 0 checked below must have come from the decoder.
    int            skipped = -1;
    ASSERT_EQ(0, decode(&decoded, bytes, &skipped));
    EXPECT_EQ(0, skipped);
    // Two comparisons on purpose: the text gives a readable difference when it fails, the list
    // comparison looks at the stored values themselves.
    EXPECT_EQ(outer.asString(), decoded.asString());
    EXPECT_TRUE(listOf(outer) == listOf(decoded));

    EXPECT_EQ(-12, decoded.field("n").asInt());
    EXPECT_EQ("GREEN", decoded.field("colour").asString());
    EXPECT_EQ("RED", decoded.field("colourName").asString());
    EXPECT_EQ(70000, decoded.field("ints", 1).asInt());
    EXPECT_EQ("second row", decoded.field("rows", 1, "s").asString());
    EXPECT_EQ("chosen", decoded.field("pick", "in", "s").asString());
    EXPECT_EQ("two", decoded.field("picks", 2, "t").asString());
    // The element that was never given a selection comes back without one and still takes its
    // place, so "two" stays at index 2.
    EXPECT_EQ(-1, decoded.field("picks", 1).selectorIndex());
    EXPECT_EQ(kemt::Datetime(2021, 3, 4, 5, 6, 7, 8),
              decoded.field("when").asDatetime());
    EXPECT_EQ(6, decoded.field("nums", 2).asInt());
    EXPECT_EQ(5, decoded.field("nums", 1).asInt());
    EXPECT_EQ(-3, decoded.fieldAtIndex(19).asInt());
    EXPECT_TRUE(decoded.field("opt").isNull());

    // Encoding again gives the same bytes.
    std::string again;
    ASSERT_EQ(0, encode(&again, decoded));
    EXPECT_EQ(hex(bytes), hex(again));
}

TEST(CodecValueTest, NullRowsTravelOnlyThroughNillableArrays)
{
    CodecSchema    s;
    kezm_Aggregate outer = s.make("Outer");
    fillOuter(outer);
    // Replaces the row "first row" by a null one in an array whose field is not NILLABLE.
    outer.field("rows", 0).makeNull();
    std::string bytes;
    ASSERT_EQ(0, encode(&bytes, outer));
    kezm_Aggregate decoded = s.make("Outer");
    ASSERT_EQ(0, decode(&decoded, bytes));
    // Written through its category: the row comes back as a value.
    EXPECT_FALSE(decoded.field("rows", 0).isNull());
    // INT_MIN is the unset INT. The null row was written as a record with unset members, so the
    // reader finds an explicit unset "x" and the schema's default of 7 does not come in.
    EXPECT_EQ(INT_MIN, decoded.field("rows", 0, "x").asInt());

    // With the NILLABLE flag on the array's field a null row is an empty
    // wrapper and comes back null.
    kezm_Aggregate nillable = outer.field("nillableRows");
    ASSERT_FALSE(nillable.resize(2).hasError());
    // resize() leaves new rows of this array null. Writing into row 1 turns it into a value, while
    // row 0 keeps its null, so one array covers both cases.
    nillable.fieldForWriting(true, 1, "s").storeValue("kept");
    ASSERT_TRUE(nillable.elementAt(0).isNull());
    kezm_CodecValue rows(nillable.rawData());
    int             category = -1;
    // The element is handed to a callback rather than returned, so its category has to be copied
    // out. NULLABLE in place of SEQUENCE is what makes the encoder put a wrapper around the row.
    rows.accessElement(
        [&](const kezm_CodecValue &row) {
            category = row.codecCategory();
            return 0;
        },
        0);
    EXPECT_EQ(C::e_NULLABLE, category);
    // The nillable aggregate is a handle onto a member of outer, so encoding outer includes the
    // rows set through it.
    ASSERT_EQ(0, encode(&bytes, outer));
    kezm_Aggregate again = s.make("Outer");
    ASSERT_EQ(0, decode(&again, bytes));
    EXPECT_EQ(2, again.field("nillableRows").length());
    EXPECT_TRUE(again.field("nillableRows", 0).isNull());
    EXPECT_FALSE(again.field("nillableRows", 1).isNull());
    EXPECT_EQ("kept", again.field("nillableRows", 1, "s").asString());
}

TEST(CodecValueTest, MembersAreTaggedByPositionWithoutFieldIds)
{
    CodecSchema    s;
    kezm_Aggregate pair = s.make("Pair");
    pair.field("a").storeValue(1);
    pair.field("b").storeValue(2);
    std::string bytes;
    ASSERT_EQ(0, encode(&bytes, pair));
    // Read in pieces: 30 80 opens a sequence of indefinite length, 80 01 01 is context tag 0 with
    // one content byte holding 1, 81 01 02 is tag 1 holding 2, and 00 00 closes the sequence. The
    // tag numbers are the positions of "a" and "b".
    EXPECT_EQ("3080" "800101" "810102" "0000", hex(bytes));

    // A member the reader's record does not have is skipped and counted.
    kezm_Aggregate wide = s.make("Wide");
    // "b" stays unset. It is written nonetheless and Pair knows its tag, so the one element
    // counted as skipped is "c", tag 2.
    wide.field("a").storeValue(1);
    wide.field("c").storeValue(3);
    ASSERT_EQ(0, encode(&bytes, wide));
    kezm_Aggregate narrow  = s.make("Pair");
    int            skipped = 0;
    ASSERT_EQ(0, decode(&narrow, bytes, &skipped));
    EXPECT_EQ(1, skipped);
    EXPECT_EQ(1, narrow.field("a").asInt());
}

TEST(CodecValueTest, NullMembersAreOmittedOnlyWithoutADefault)
{
    CodecSchema    s;
    kezm_Aggregate outer = s.make("Outer");
    fillOuter(outer);
    outer.field("opt").makeNull();
    outer.field("optDefault").makeNull();

    std::string withNull;
    ASSERT_EQ(0, encode(&withNull, outer));
    outer.field("opt").storeValue(1);
    std::string withValue;
    ASSERT_EQ(0, encode(&withValue, outer));
    // "opt" (field 16, context tag 0x90) appears only when it has a value;
    // "optDefault" (0x91) is written although it is null.
    EXPECT_EQ(withNull.size() + 3, withValue.size());
    EXPECT_EQ(std::string::npos, hex(withNull).find("900101"));
    EXPECT_NE(std::string::npos, hex(withValue).find("900101"));
    // The unset INT goes out as INT_MIN, which needs all four content bytes, hence the length 04
    // after the tag 91.
    EXPECT_NE(std::string::npos, hex(withNull).find("9104"));

    // A decoder takes both as nullable: their absence leaves them null.
    kezm_Aggregate decoded = s.make("Outer");
    // A value is stored beforehand so that the null found afterwards must be the decoder's doing
    // and not the state the record was made in.
    decoded.field("opt").storeValue(5);
    ASSERT_EQ(0, decode(&decoded, withNull));
    EXPECT_TRUE(decoded.field("opt").isNull());
    // The element was present on the wire, so it is read as a value, namely the unset one, and the
    // member is no longer null.
    EXPECT_FALSE(decoded.field("optDefault").isNull());
}

TEST(CodecValueTest, ArrayAggregatesEncodeOnlyInsideARecord)
{
    CodecSchema    s;
    // A table on its own, without a record around it. Inside Outer the same kind of table is a
    // member and gets its tag from there; as the root it is refused.
    kezm_Aggregate table = s.make("Inner", T::TABLE);
    table.resize(1);
    std::string bytes;
    EXPECT_NE(0, encode(&bytes, table));

    std::pmr::vector<int> ints{1, 2};
    int                   nullness = 0;
    // An aggregate laid over plain variables: no schema and no record, just the element type, the
    // vector and an int for its null state. Both variables must outlive it.
    kezm_AggregateRaw     array(T::INT_ARRAY, nullptr, nullptr, &ints,
                                &nullness);
    std::stringbuf        buffer;
    kofber::BerEncoder    encoder;
    EXPECT_NE(0, encoder.encode(&buffer, kezm_CodecValue(array)));

    // VOID answers SIMPLE and has nothing to encode.
    kezm_CodecValue none{kezm_AggregateRaw()};
    EXPECT_EQ(C::e_SIMPLE, none.codecCategory());
    std::stringbuf voidBuffer;
    // The same encoder object is used again after a refusal, and this attempt has to fail for its
    // own reason.
    EXPECT_NE(0, encoder.encode(&voidBuffer, none));
}

TEST(CodecValueTest, UniversalTagsOfElementTypes)
{
    CodecSchema    s;
    kezm_Aggregate outer = s.make("Outer");
    fillOuter(outer);
    kezm_Aggregate pick = s.make("Pick");
    // One expected answer per element type. "mode" is the formatting mode passed to
    // universalTag(), "tag" the answer with its last argument false and "binaryTag" the answer
    // with it true.
    struct Case {
        const char       *what;
        kezm_AggregateRaw raw;
        int               mode;
        int               tag;
        int               binaryTag;
    };
    const int  text  = kofber::FormattingMode::e_TEXT;
    // The numbers are ASN.1 universal tags: 1 BOOLEAN, 2 INTEGER, 4 OCTET STRING, 9 REAL, 10
    // ENUMERATED, 12 UTF8String, 16 SEQUENCE, 26 VisibleString. The last two columns differ for
    // DATE and DATETIME alone, which move from text to octets. The TEXT case uses the field
    // "bytes", whose own description is not TEXT, so the mode argument decides. An enumeration
    // outranks the base type: INT and STRING both become 10.
    const Case cases[] = {
        {"LIST", outer.rawData(), 0, 16, 16},
        {"CHOICE", pick.rawData(), 0, 16, 16},
        {"enumerated INT", outer.field("colour").rawData(), 0, 10, 10},
        {"enumerated STRING", outer.field("colourName").rawData(), 0, 10, 10},
        {"CHAR_ARRAY", outer.field("bytes").rawData(), 0, 4, 4},
        {"CHAR_ARRAY as TEXT", outer.field("bytes").rawData(), text, 12, 12},
        {"INT_ARRAY", outer.field("ints").rawData(), 0, 16, 16},
        {"TABLE", outer.field("rows").rawData(), 0, 16, 16},
        {"INT", outer.field("n").rawData(), 0, 2, 2},
        {"SHORT", outer.fieldAtIndex(19).rawData(), 0, 2, 2},
        {"DOUBLE", outer.field("d").rawData(), 0, 9, 9},
        {"STRING", outer.field("name").rawData(), 0, 12, 12},
        {"BOOL", outer.field("flag").rawData(), 0, 1, 1},
        {"DATE", outer.field("day").rawData(), 0, 26, 4},
        {"DATETIME", outer.field("when").rawData(), 0, 26, 4},
        {"DECIMAL64", outer.field("dec").rawData(), 0, 4, 4},
        {"VOID", kezm_AggregateRaw(), 0, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const kezm_CodecValue value(c.raw);
        EXPECT_EQ(c.tag,
                  kofber::BerTypeUtil::universalTag(value, c.mode, false));
        EXPECT_EQ(c.binaryTag,
                  kofber::BerTypeUtil::universalTag(value, c.mode, true));
    }
}

TEST(CodecValueTest, MemberDescriptionsAndSelections)
{
    CodecSchema     s;
    kezm_Aggregate  outer = s.make("Outer");
    kezm_CodecValue value(outer.rawData());
    EXPECT_EQ(C::e_SEQUENCE, value.codecCategory());
    EXPECT_STREQ("Outer", value.typeName());

    const kofber::MemberInfo *n = value.lookupAttributeInfo(0);
    ASSERT_TRUE(n);
    EXPECT_EQ(0, n->id);
    // Names come with a length, and the comparison uses it instead of relying on a terminator.
    EXPECT_EQ("n", std::string(n->name, n->nameLength));
    const kofber::MemberInfo *unnamed = value.lookupAttributeInfo(19);
    ASSERT_TRUE(unnamed);
    // A field without a name gets one made from its position, and lookups by name accept it too.
    EXPECT_EQ("FIELD_19", std::string(unnamed->name, unnamed->nameLength));
    // Both sides are char pointers, so this compares addresses: the annotation and the name share
    // one text.
    EXPECT_EQ(unnamed->name, unnamed->annotation);
    EXPECT_EQ(19, value.lookupAttributeInfo("FIELD_19", 8)->id);
    EXPECT_EQ(2, value.lookupAttributeInfo("colour", 6)->id);
    EXPECT_FALSE(value.lookupAttributeInfo(21));
    EXPECT_FALSE(value.lookupAttributeInfo("zz", 2));

    // Members in definition order, the first non-zero result stops.
    int visited = 0;
    // The visitor returns 7 at id 4, the fifth member, so five calls are made and the 7 is passed
    // back to the caller as the result.
    EXPECT_EQ(7, value.accessAttributes(
                     [&](const kezm_CodecValue &,
                         const kofber::MemberInfo &i) {
                         ++visited;
                         return i.id == 4 ? 7 : 0;
                     }));
    EXPECT_EQ(5, visited);

    // Encoders see "opt" as nullable, decoders also "optDefault".
    int categories[2][2] = {};
    value.accessAttribute(
        [&](const kezm_CodecValue &m, const kofber::MemberInfo &) {
            categories[0][0] = m.codecCategory();
            return 0;
        },
        16);
    // Makes a visitor that notes a member's category in the given row. The row is captured by
    // value because the returned lambda outlives this call's parameter.
    auto record = [&](int row) {
        return [&, row](kezm_CodecValue &m, const kofber::MemberInfo &) {
            categories[row][1] = m.codecCategory();
            return 0;
        };
    };
    value.manipulateAttribute(record(0), 16);
    // Takes the category of "optDefault" from the visit of all members, so the bulk path is
    // covered as well as the access by id used for "opt".
    value.accessAttributes([&](const kezm_CodecValue &m,
                               const kofber::MemberInfo &i) {
        if (i.id == 17) {
            categories[1][0] = m.codecCategory();
        }
        return 0;
    });
    value.manipulateAttribute(record(1), 17);
    EXPECT_EQ(C::e_NULLABLE, categories[0][0]);
    EXPECT_EQ(C::e_NULLABLE, categories[0][1]);
    // For an encoder "optDefault" is a plain value, which is why it is written even when null. For
    // a decoder it is nullable, so a missing element can leave it null.
    EXPECT_EQ(C::e_SIMPLE, categories[1][0]);
    EXPECT_EQ(C::e_NULLABLE, categories[1][1]);

    kezm_Aggregate  pick = s.make("Pick");
    kezm_CodecValue choice(pick.rawData());
    EXPECT_EQ(C::e_CHOICE, choice.codecCategory());
    EXPECT_EQ(-1, choice.selectionId());
    EXPECT_EQ(0, choice.makeSelection("t", 1));
    EXPECT_EQ(1, choice.selectionId());
    EXPECT_EQ(0, choice.makeSelection(2));
    EXPECT_EQ(2, choice.selectionId());
    // Pick has the selections 0 to 2, so 3 and the unknown name are refused. An id of -1, in
    // contrast, is a valid request that clears the selection and returns 0.
    EXPECT_EQ(-1, choice.makeSelection(3));
    EXPECT_EQ(-1, choice.makeSelection("zz", 2));
    EXPECT_EQ(0, choice.makeSelection(-1));
    EXPECT_EQ(-1, choice.selectionId());
}

TEST(CodecValueTest, EnumerationAnswers)
{
    CodecSchema    s;
    kezm_Aggregate outer = s.make("Outer");
    // Both values are views onto fields of outer, so the later makeNull() calls on those fields
    // are seen through them without making the views again.
    kezm_CodecValue colour(outer.field("colour").rawData());
    kezm_CodecValue name(outer.field("colourName").rawData());
    EXPECT_EQ(C::e_ENUMERATION, colour.codecCategory());
    EXPECT_STREQ("Colour", colour.typeName());
    EXPECT_EQ(0, colour.fromString("GREEN", 5));
    EXPECT_EQ(5, colour.toInt());
    EXPECT_STREQ("GREEN", colour.toString());
    // 4 lies between the enumerators 3 and 5 but is none itself, so it is refused.
    EXPECT_EQ(-1, colour.fromInt(4));
    // On a STRING field the number is translated into the enumerator's name for storage and back
    // again by toInt(): 3 is kept as "RED" and read as 3.
    EXPECT_EQ(0, name.fromInt(3));
    EXPECT_STREQ("RED", name.toString());
    EXPECT_EQ(3, name.toInt());
    outer.field("colourName").makeNull();
    EXPECT_EQ(INT_MIN, name.toInt());   // the empty text

    // The unset value, which encoders write as INT_MIN, reads back unset.
    outer.field("colour").makeNull();
    // INT_MIN is no enumerator either, yet it is accepted as the mark for unset. The field is then
    // non-null and holds that mark, a different state from the null it had before.
    EXPECT_EQ(0, colour.fromInt(INT_MIN));
    EXPECT_FALSE(outer.field("colour").isNull());
    EXPECT_EQ(INT_MIN, outer.field("colour").asInt());
    std::string bytes;
    ASSERT_EQ(0, encode(&bytes, outer));
    kezm_Aggregate decoded = s.make("Outer");
    EXPECT_EQ(0, decode(&decoded, bytes));
    EXPECT_EQ(INT_MIN, decoded.field("colour").asInt());

    // The handler below captures nothing, so statics are how it passes its findings back. The
    // counter is set anew before use because statics keep their value if the test runs again in
    // the same process.
    static int         s_violations;
    static std::string s_text;
    s_violations = 0;
    const kyrs::Assert::ViolationHandler previous =
        kyrs::Assert::setViolationHandler(
            [](const char *text, const char *, int) {
                ++s_violations;
                s_text = text;
            });
    // "n" is an INT without an enumeration, so asking for its enumerator value breaks a
    // precondition. This handler returns, and the call then still answers INT_MIN.
    kezm_CodecValue plain(outer.field("n").rawData());
    EXPECT_EQ(INT_MIN, plain.toInt());
    EXPECT_EQ(1, s_violations);
    EXPECT_EQ("!\"Schema Error\"", s_text);
    // The handler is shared state and would go on counting violations of later tests. Nothing
    // between setting and restoring it can end the test early, as the checks there are EXPECTs.
    kyrs::Assert::setViolationHandler(previous);
}

TEST(CodecValueTest, DecodingResetsTheRootAndRefusesBadInput)
{
    CodecSchema    s;
    kezm_Aggregate pair = s.make("Pair");
    pair.field("a").storeValue(1);
    std::string bytes;
    ASSERT_EQ(0, encode(&bytes, pair));

    kezm_Aggregate target = s.make("Pair");
    // Gives the target a stale 9 and then nulls the whole record, so the checks show both that old
    // members do not survive and that the root becomes non-null.
    target.field("b").storeValue(9);
    target.makeNull();
    ASSERT_EQ(0, decode(&target, bytes));
    EXPECT_FALSE(target.isNull());
    EXPECT_EQ(1, target.field("a").asInt());
    // Reset first; the writer's null "b" has no null default, so it was
    // written (as the unset INT) and read back as a value.
    EXPECT_EQ(INT_MIN, target.field("b").asInt());

    // Tries each proper prefix, from no bytes at all up to one byte short. Even the longest must
    // fail, because the sequence is then missing part of its closing pair of zero bytes.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        kezm_Aggregate partial = s.make("Pair");
        EXPECT_NE(0, decode(&partial, bytes.substr(0, cut))) << cut;
    }
    kezm_Aggregate choice = s.make("Pick");
    EXPECT_NE(0, decode(&choice, bytes));   // no choice wrapper
}

// ---------------------------------------------------------------------------
// JSON

int encodeJson(std::string *text, const kezm_Aggregate &aggregate,
               const kofjsn::EncoderOptions &options = {})
{
    std::stringbuf  buffer;
    kofjsn::Encoder encoder;
    // On success the text is the JSON, on failure the encoder's messages, so one string serves
    // both the comparison and the failure output. Nothing of a partly written document is
    // returned.
    const int       rc = encoder.encode(
        &buffer, kezm_CodecValue(aggregate.rawData()), &options);
    *text = rc == 0 ? buffer.str() : std::string(encoder.loggedMessages());
    return rc;
}

template <class T>
int decodeJson(T *value, const std::string &text, std::string *messages,
               bool skipUnknown = true)
{
    // A template, so that one path decodes both a kezm_CodecValue and a handwritten type; any
    // difference between them then comes from the value and not from the set-up.
    std::stringbuf         buffer(text);
    kofjsn::Decoder        decoder;
    kofjsn::DecoderOptions options;
    options.setSkipUnknownElements(skipUnknown);
    const int rc = decoder.decode(&buffer, value, &options);
    *messages    = std::string(decoder.loggedMessages());
    return rc;
}

// The generated-style twin of the record "Pair".
struct HandPair : kofber_test::SequenceBase<HandPair> {
    int a = 0;
    int b = 0;

    // Ids and names must agree with the positions and names of the fields of Pair, or the two
    // kinds of value would no longer be comparable.
    static constexpr kofber::MemberInfo k_INFO[] = {
        {0, "a", 1, "", 0},
        {1, "b", 1, "", 0},
    };
    template <class S, class F>
    static int each(S &s, F &&f)
    {
        // Visits the members in order and stops at the first non-zero result, the same contract as
        // accessAttributes() on an aggregate.
        int rc = f(s.a, k_INFO[0]);
        return rc ? rc : f(s.b, k_INFO[1]);
    }
};

TEST(CodecValueTest, JsonRoundTripOfListsTablesChoicesAndChoiceArrays)
{
    CodecSchema    s;
    kezm_Aggregate outer = s.make("Outer");
    fillOuter(outer);
    // An unset choice cannot be written: give every element a selection.
    outer.field("picks", 1).makeSelection("i").storeValue(0);

    // Runs the round trip once for each of two encoding styles; the decoder has to accept either
    // without being told which it gets.
    for (int style : {0, 1}) {
        kofjsn::EncoderOptions options;
        options.setEncodingStyle(kofjsn::EncodingStyle::Value(style));
        options.setSpacesPerLevel(2);
        std::string text;
        ASSERT_EQ(0, encodeJson(&text, outer, options)) << text;

        kezm_Aggregate  decoded = s.make("Outer");
        kezm_CodecValue value(decoded.rawData());
        std::string     messages;
        ASSERT_EQ(0, decodeJson(&value, text, &messages))
            << text << "\n" << messages;
        EXPECT_EQ(outer.asString(), decoded.asString()) << text;
        EXPECT_EQ("GREEN", decoded.field("colour").asString());
        EXPECT_EQ("two", decoded.field("picks", 2, "t").asString());
        EXPECT_EQ(-3, decoded.fieldAtIndex(19).asInt());
        EXPECT_TRUE(decoded.field("opt").isNull());

        // Encoding the decoded record must give the text it came from, which also compares what
        // asString() might not show.
        std::string again;
        ASSERT_EQ(0, encodeJson(&again, decoded, options));
        EXPECT_EQ(text, again);
    }

    // Compact text of a small record, names as the fields have them.
    kezm_Aggregate pair = s.make("Pair");
    pair.field("a").storeValue(1);
    pair.field("b").storeValue(-2);
    std::string text;
    ASSERT_EQ(0, encodeJson(&text, pair));
    EXPECT_EQ(R"({"a":1,"b":-2})", text);
}

// The same documents decoded into a generated-style type and into an
// aggregate of the same shape give the same outcome and messages.
TEST(CodecValueTest, JsonDocumentsDecodeAlikeIntoBothKindsOfValue)
{
    // For documents that are refused, a and b are placeholders that are not looked at. The
    // repeated "a" keeps its last value, 3. 2147483648 is one more than an int holds and is
    // refused, while -2147483648 just fits; it is spelt -2147483647 - 1 because the literal
    // 2147483648 is not an int.
    struct Case {
        const char *text;
        bool        skip;
        int         a;   // expected when it decodes
        int         b;
    } cases[] = {
        {R"({"a":1,"b":2})", true, 1, 2},
        {R"({"b":2,"a":1,"a":3})", true, 3, 2},
        {R"({"a":1,"c":{"x":[1,2]},"b":2})", true, 1, 2},
        {R"({"a":1,"c":3,"b":2})", false, 0, 0},
        {R"({"a":"x","b":2})", true, 0, 0},
        {R"({"a":2147483648,"b":2})", true, 0, 0},
        {R"({"a":-2147483648,"b":2})", true, -2147483647 - 1, 2},
        {R"([1])", true, 0, 0},
        {R"({"a":1 "b":2})", true, 0, 0},
        {R"({"a":1,"b":[2]})", true, 0, 0},
        {R"({"a":1,"b":2)", true, 0, 0},
        {R"({"a":null,"b":2})", true, 0, 0},
    };
    CodecSchema s;
    for (const Case &c : cases) {
        HandPair    hand;
        std::string handMessages;
        const int   handRc = decodeJson(&hand, c.text, &handMessages, c.skip);

        kezm_Aggregate  pair = s.make("Pair");
        kezm_CodecValue value(pair.rawData());
        std::string     aggregateMessages;
        const int       aggregateRc =
            decodeJson(&value, c.text, &aggregateMessages, c.skip);

        // Codes are compared just as success or failure, the messages letter by letter. Values are
        // looked at when both sides decoded.
        EXPECT_EQ(handRc == 0, aggregateRc == 0) << c.text;
        EXPECT_EQ(handMessages, aggregateMessages) << c.text;
        if (handRc == 0 && aggregateRc == 0) {
            EXPECT_EQ(c.a, hand.a) << c.text;
            EXPECT_EQ(c.b, hand.b) << c.text;
            EXPECT_EQ(c.a, pair.field("a").asInt()) << c.text;
            EXPECT_EQ(c.b, pair.field("b").asInt()) << c.text;
        }
        else {
            EXPECT_FALSE(handMessages.empty()) << c.text;
        }
    }
}

// ---------------------------------------------------------------------------
// XML

struct XmlOutcome {
    int         rc;
    std::string messages;
    int         unknown;
    int         warnings;
};

template <class T>
XmlOutcome decodeXml(T *value, const std::string &text, bool skipUnknown)
{
    kofxml::DecoderOptions options;
    options.setSkipUnknownElements(skipUnknown);
    kofxml::MiniReader reader;
    kofxml::Decoder    decoder(&options, &reader);
    std::stringbuf     input(text);
    // Two phases: the stream is opened first, and the root element is decoded into the value if
    // that worked. The decoder is given pointers to the options and the reader, so both are
    // declared before it and outlive it. The messages and counts are collected on failure too.
    int                rc = decoder.decodeStream(&input);
    if (rc == 0) {
        rc = kofxml::DecoderDispatch::decodeRootElement(value, &decoder);
    }
    return {rc, std::string(decoder.loggedMessages()),
            decoder.unknownElementCount(), decoder.warningCount()};
}

// The generated-style twin of the record "Pick" without its list
// selection.
class HandPick {
  public:
    static constexpr int k_CODEC_CATEGORY = kofber::CodecCategory::e_CHOICE;
    static constexpr kofber::MemberInfo k_INFO[] = {
        {0, "i", 1, "", 0},
        {1, "t", 1, "", 0},
    };

    int         selection = -1;
    int         i         = 0;
    std::string t;

    void reset() { *this = HandPick(); }
    int  selectionId() const { return selection; }
    // Selecting clears both members, even when the same one is selected again, so the second of
    // two <i> elements starts from 0. An unknown id leaves the current selection as it was. Unlike
    // the aggregate, this type also refuses -1.
    int  makeSelection(int id)
    {
        if (id != 0 && id != 1) {
            return -1;
        }
        selection = id;
        i         = 0;
        t.clear();
        return 0;
    }
    int makeSelection(const char *name, int length)
    {
        const kofber::MemberInfo *info = lookupSelectionInfo(name, length);
        return info ? makeSelection(info->id) : -1;
    }
    // Hands the selected member to the visitor and returns its result. Without a selection there
    // is nothing to visit and the answer is -1.
    template <class V>
    int manipulateSelection(V &&v)
    {
        return selection == 0   ? v(i, k_INFO[0])
               : selection == 1 ? v(t, k_INFO[1])
                                : -1;
    }
    static const kofber::MemberInfo *lookupSelectionInfo(int id)
    {
        return id == 0 ? &k_INFO[0] : id == 1 ? &k_INFO[1] : nullptr;
    }
    static const kofber::MemberInfo *lookupSelectionInfo(const char *name,
                                                         int         length)
    {
        // The lengths are compared before the bytes, since the name need not be terminated; this
        // also keeps memcmp() inside both texts and stops a prefix from matching.
        for (const kofber::MemberInfo &info : k_INFO) {
            if (info.nameLength == length
                && std::memcmp(info.name, name, length) == 0) {
                return &info;
            }
        }
        return nullptr;
    }
};

// The same documents decoded into generated-style types and into
// aggregates of the same shape give the same outcome.
TEST(CodecValueTest, XmlDocumentsDecodeAlikeIntoBothKindsOfValue)
{
    // "message" is a part of the expected text; an empty one matches anything. Some points worth
    // knowing: blanks around 2 in <b> are dropped, but the blank in the attribute a='1 ' makes it
    // fail; a known attribute fills the member of its name; and a document that decodes can still
    // leave a message, as the one with attributes does.
    struct SequenceCase {
        const char *text;
        bool        skip;
        bool        ok;
        int         a;
        int         b;
        const char *message;
    } sequences[] = {
        {"<p><a>1</a><b>2</b></p>", true, true, 1, 2, ""},
        {"<p>\n <b> 2 </b>\n <!-- c --> <a>1</a><a>3</a>\n</p>", true, true,
         3, 2, ""},
        {"<p><a>1</a><zz><a>9</a></zz><b>2</b></p>", true, true, 1, 2, ""},
        {"<p><a>1</a><zz/><b>2</b></p>", false, false, 0, 0,
         "Unable to decode sub-element 'zz'."},
        {"<p><a>1</a>text<b>2</b></p>", true, false, 0, 0,
         "Unexpected characters: \"text\"."},
        {"<p a='1' other='x'><b>2</b></p>", true, true, 1, 2,
         "'IS_ATTRIBUTE' flag set."},
        {"<p a='1 '><b>2</b></p>", true, false, 0, 0,
         "Unable to parse \"1  (for 'a' attribute)\".\n"},
        {"<p><a>x</a><b>2</b></p>", true, false, 0, 0,
         "Unable to parse \"x when parsing list or binary type\".\n"},
        {"<p><a>2147483648</a></p>", true, false, 0, 0, "Unable to parse"},
        {"<p><a>1<c/></a></p>", true, false, 0, 0,
         "Attempted to create sub context for \"c inside simple type\"."},
    };
    CodecSchema s;
    for (const SequenceCase &c : sequences) {
        HandPair         hand;
        const XmlOutcome h = decodeXml(&hand, c.text, c.skip);

        kezm_Aggregate   pair = s.make("Pair");
        kezm_CodecValue  value(pair.rawData());
        const XmlOutcome g = decodeXml(&value, c.text, c.skip);

        EXPECT_EQ(c.ok, h.rc == 0) << c.text << "\n" << h.messages;
        EXPECT_EQ(c.ok, g.rc == 0) << c.text << "\n" << g.messages;
        // Both kinds of value must log exactly the same text, so the search for the expected part
        // further down needs to look at one of them.
        EXPECT_EQ(h.messages, g.messages) << c.text;
        EXPECT_EQ(h.unknown, g.unknown) << c.text;
        EXPECT_NE(std::string::npos, h.messages.find(c.message)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.a, hand.a) << c.text;
            EXPECT_EQ(c.b, hand.b) << c.text;
            EXPECT_EQ(c.a, pair.field("a").asInt()) << c.text;
            EXPECT_EQ(c.b, pair.field("b").asInt()) << c.text;
        }
    }

    // A repeated element of the same selection is accepted, a second one of another selection is
    // not. An unknown element that is skipped counts as content, so the choice decodes with no
    // selection (-1), whereas a choice holding just a blank is refused.
    struct ChoiceCase {
        const char *text;
        bool        skip;
        bool        ok;
        int         selection;   // 0: i, 1: t, -1: none
        const char *message;
    } choices[] = {
        {"<c><i>4</i></c>", true, true, 0, ""},
        {"<c>\n<t> x </t>\n</c>", true, true, 1, ""},
        {"<c><i>4</i><i>5</i></c>", true, true, 0, ""},
        {"<c><i>4</i><t>x</t></c>", true, false, 0,
         "Only one selection is permitted inside choice."},
        {"<c> </c>", true, false, -1, "No elements selected in choice."},
        {"<c><zz/></c>", true, true, -1, ""},
        {"<c><zz/></c>", false, false, -1,
         "Unable to make selection: \"zz\"."},
        {"<c>x</c>", true, false, -1,
         "Invalid characters \"x\" when parsing choice."},
    };
    for (const ChoiceCase &c : choices) {
        HandPick         hand;
        const XmlOutcome h = decodeXml(&hand, c.text, c.skip);

        kezm_Aggregate   pick = s.make("Pick");
        kezm_CodecValue  value(pick.rawData());
        const XmlOutcome g = decodeXml(&value, c.text, c.skip);

        EXPECT_EQ(c.ok, h.rc == 0) << c.text << "\n" << h.messages;
        EXPECT_EQ(c.ok, g.rc == 0) << c.text << "\n" << g.messages;
        EXPECT_EQ(h.messages, g.messages) << c.text;
        EXPECT_EQ(h.unknown, g.unknown) << c.text;
        EXPECT_NE(std::string::npos, h.messages.find(c.message)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.selection, hand.selectionId()) << c.text;
            EXPECT_EQ(c.selection, pick.selectorIndex()) << c.text;
        }
    }
    // The table above checks which member is selected. Here the value is checked: for two <i>
    // elements the later 5 replaces the 4, in both kinds of value.
    HandPick hand;
    ASSERT_EQ(0, decodeXml(&hand, "<c><i>4</i><i>5</i></c>", true).rc);
    EXPECT_EQ(5, hand.i);
    kezm_Aggregate  pick = s.make("Pick");
    kezm_CodecValue value(pick.rawData());
    ASSERT_EQ(0, decodeXml(&value, "<c><i>4</i><i>5</i></c>", true).rc);
    EXPECT_EQ(5, pick.field("i").asInt());
}

// Returns what was written even when encoding fails, and gives the code through rc, which must not
// be null. The messages are optional.
std::string encodeXml(const kezm_Aggregate &aggregate, int *rc,
                      std::string *messages = nullptr,
                      const kofxml::EncoderOptions &options = {})
{
    std::stringbuf  buffer;
    kofxml::Encoder encoder(&options);
    *rc = encoder.encode(&buffer, kezm_CodecValue(aggregate.rawData()));
    if (messages) {
        *messages = std::string(encoder.loggedMessages());
    }
    return buffer.str();
}

// The XML encoder over aggregates: what it writes decodes back into an
// equal aggregate, in both layouts; root names come from the record.
TEST(CodecValueTest, XmlRoundTripOfListsTablesChoicesAndChoiceArrays)
{
    CodecSchema    s;
    kezm_Aggregate outer = s.make("Outer");
    fillOuter(outer);
    outer.field("picks", 1).makeSelection("i").storeValue(0);
    // A byte array in the default mode is written one element per byte,
    // which the decoder does not read back (it expects base64 there).
    {
        int         rc = 0;
        // 0, 127 and 122 are the three bytes as decimal numbers, 122 being 'z'. The neighbouring
        // "text" has the same element type but the TEXT mode, and is written as characters.
        std::string text = encodeXml(outer, &rc);
        EXPECT_NE(std::string::npos,
                  text.find("<bytes>0</bytes><bytes>127</bytes>"
                            "<bytes>122</bytes><text>hi</text>"))
            << text;
    }
    kezm_AggregateRaw bytes = outer.field("bytes").rawData();
    // makeNonNull() serves here to reach the vector, and it clears the null state, so the null bit
    // has to be set after it. With the member null, the decoded record, which gets no <bytes>
    // element, can be equal to this one.
    static_cast<std::pmr::vector<char> *>(bytes.getElemRef().makeNonNull())
        ->clear();
    bytes.getElemRef().setNullBit(true);   // an empty array writes nothing

    for (int style : {0, 1}) {
        kofxml::EncoderOptions options;
        options.setEncodingStyle(kofxml::EncodingStyle::Value(style));
        int               rc = 0;
        std::string       messages;
        const std::string text = encodeXml(outer, &rc, &messages, options);
        ASSERT_EQ(0, rc) << messages << "\n" << text;
        // Position 0 is required: the declaration must be the very start of the output.
        EXPECT_EQ(0u, text.find("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>"))
            << text;
        EXPECT_NE(std::string::npos, text.find("<Outer xmlns:xsi=")) << text;

        kezm_Aggregate   decoded = s.make("Outer");
        kezm_CodecValue  value(decoded.rawData());
        const XmlOutcome o = decodeXml(&value, text, false);
        ASSERT_EQ(0, o.rc) << o.messages << "\n" << text;
        EXPECT_EQ(outer.asString(), decoded.asString()) << text;
        EXPECT_EQ("GREEN", decoded.field("colour").asString());
        EXPECT_EQ("two", decoded.field("picks", 2, "t").asString());

        int               again = 0;
        EXPECT_EQ(text, encodeXml(decoded, &again, nullptr, options));
        EXPECT_EQ(0, again);
    }

    // A small record, compact, without declaration and alias.
    kofxml::EncoderOptions bare;
    bare.setOutputXMLHeader(false);
    bare.setOutputXSIAlias(false);
    kezm_Aggregate pair = s.make("Pair");
    pair.field("a").storeValue(1);
    pair.field("b").storeValue(-2);
    int rc = 0;
    EXPECT_EQ("<Pair><a>1</a><b>-2</b></Pair>",
              encodeXml(pair, &rc, nullptr, bare));
    EXPECT_EQ(0, rc);

    // A choice without a selection fails with the "???" line.
    kezm_Aggregate pick = s.make("Pick");
    std::string    messages;
    // The text is ignored and the messages are what matters. They run from the inside out: first
    // the selection that is missing, then the element "Pick" that failed because of it.
    encodeXml(pick, &rc, &messages, bare);
    EXPECT_EQ(-1, rc);
    EXPECT_EQ("Undefined selection is not allowed : tag=??? "
              "formattingMode=0\n"
              "Failed to encode: tag=Pick formattingMode=0\n",
              messages);
}

// A whole record through XML: lists, tables, choices, enumerations,
// dates and byte arrays land where the JSON round trip puts them.
TEST(CodecValueTest, XmlDocumentIntoAnAggregate)
{
    CodecSchema    s;
    kezm_Aggregate outer = s.make("Outer");
    kezm_CodecValue value(outer.rawData());
    // Arrays have no wrapper element: each repeated <ints>, <rows>, <picks> or <nums> adds one
    // more element. <bytes> is base64, where AH96 stands for the bytes 00 7F 7A, and the seconds
    // 07.008 are 7 seconds and 8 milliseconds. <opt> is missing so that its null can be checked.
    const XmlOutcome o = decodeXml(
        &value,
        "<Outer><n>-12</n><name>a name</name><colour>GREEN</colour>"
        "<colourName>RED</colourName><ints>1</ints><ints>70000</ints>"
        "<inner><s>inside</s></inner>"
        "<rows><s>first row</s></rows><rows><x>3</x></rows>"
        "<pick><in><s>chosen</s></in></pick>"
        "<picks><i>1</i></picks><picks><t>two</t></picks>"
        "<bytes>AH96</bytes><text>hi</text><d>2.5</d><day>2020-02-29</day>"
        "<when>2021-03-04T05:06:07.008</when><flag>true</flag>"
        "<dec>1.5</dec><nums>4</nums><nums>5</nums></Outer>",
        true);
    ASSERT_EQ(0, o.rc) << o.messages;
    EXPECT_EQ(-12, outer.field("n").asInt());
    EXPECT_EQ("GREEN", outer.field("colour").asString());
    EXPECT_EQ("RED", outer.field("colourName").asString());
    EXPECT_EQ(2, outer.field("ints").length());
    EXPECT_EQ(70000, outer.field("ints", 1).asInt());
    EXPECT_EQ("inside", outer.field("inner", "s").asString());
    EXPECT_EQ(2, outer.field("rows").length());
    EXPECT_EQ(3, outer.field("rows", 1, "x").asInt());
    EXPECT_EQ("chosen", outer.field("pick", "in", "s").asString());
    EXPECT_EQ("two", outer.field("picks", 1, "t").asString());
    EXPECT_EQ(kemt::Date(2020, 2, 29), outer.field("day").asDate());
    EXPECT_EQ(kemt::Datetime(2021, 3, 4, 5, 6, 7, 8),
              outer.field("when").asDatetime());
    EXPECT_TRUE(outer.field("opt").isNull());
    EXPECT_EQ(2, outer.field("nums").length());
    EXPECT_EQ(5, outer.field("nums", 1).asInt());
    const auto *bytes = static_cast<const std::pmr::vector<char> *>(
        outer.field("bytes").rawData().data());
    // The same three bytes fillOuter() uses, compared as a whole vector, so the zero byte in front
    // and the length count too.
    EXPECT_EQ((std::pmr::vector<char>{'\0', '\x7f', 'z'}), *bytes);
    const auto *text = static_cast<const std::pmr::vector<char> *>(
        outer.field("text").rawData().data());
    EXPECT_EQ((std::pmr::vector<char>{'h', 'i'}), *text);

    // A scalar element whose text fails is non-null all the same.
    kezm_Aggregate  bad = s.make("Outer");
    kezm_CodecValue badValue(bad.rawData());
    // Nulled explicitly so that the change to non-null can be put down to the decoder.
    bad.field("opt").makeNull();
    EXPECT_NE(0, decodeXml(&badValue, "<Outer><opt>x</opt></Outer>", true).rc);
    EXPECT_FALSE(bad.field("opt").isNull());
}


// ---------------------------------------------------------------------------
// Member plans

// Turns the rows' member plans off while it lives.
struct PlainMembers {
    // The switch is static and thus affects values everywhere, not those of one scope. The
    // destructor turns plans on instead of restoring an earlier state, so when two of these
    // overlap, the first to end already turns them on.
    PlainMembers() { kezm_CodecValue::setMemberPlansEnabled(false); }
    ~PlainMembers() { kezm_CodecValue::setMemberPlansEnabled(true); }
};

// The schema of the plan test: a record of every kind of member, rows of
// which fill a table (and a table inside each row).
//   Row SEQUENCE { INT n, STRING s, INT colour: Colour, STRING colourName:
//                  Colour, INT_ARRAY ints, LIST inner: Inner, TABLE rows:
//                  Inner, CHOICE pick: Pick, CHAR_ARRAY bytes, DOUBLE d,
//                  BOOL flag, INT opt (null default, none), INT optDefault
//                  (null flag, default 9), SHORT (unnamed), TABLE
//                  nillableRows: Inner (NILLABLE), DATE day }
//   Doc SEQUENCE { INT id, TABLE rows: Row }
struct PlanSchema : CodecSchema {
    PlanSchema()
    {
        // The base constructor has run by now, so Inner, Pick and Colour exist and are looked up
        // instead of being created again.
        konm_Schema &s = *d_schema;
        const R     *inner  = s.lookupRecord("Inner");
        const R     *pick   = s.lookupRecord("Pick");
        const konm_EnumerationDef *colour = s.lookupEnumeration("Colour");
        konm_FieldDesc integer(T::INT), string(T::STRING), list(T::LIST),
            table(T::TABLE), choice(T::CHOICE), ints(T::INT_ARRAY),
            bytes(T::CHAR_ARRAY), real(T::DOUBLE), flag(T::BOOL),
            shortDesc(T::SHORT), day(T::DATE);
        konm_FieldDesc opt(T::INT);
        opt.setFlags(3);
        konm_FieldDesc optDefault(T::INT);
        *static_cast<int *>(optDefault.defaultValue().makeNonNull()) = 9;
        optDefault.setFlags(1);
        konm_FieldDesc nillableTable(T::TABLE);
        nillableTable.setFormattingMode(kofber::FormattingMode::e_NILLABLE);

        // Positions matter here as well: the unnamed SHORT is number 13, which fillRows() uses as
        // an index and the JSON texts as the name FIELD_13.
        R *row = s.createRecord("Row", R::SEQUENCE);
        row->appendField(integer, k_NONE, "n");
        row->appendField(string, k_NONE, "s");
        row->appendField(integer, colour, "colour");
        row->appendField(string, colour, "colourName");
        row->appendField(ints, k_NONE, "ints");
        row->appendField(list, inner, "inner");
        row->appendField(table, inner, "rows");
        row->appendField(choice, pick, "pick");
        row->appendField(bytes, k_NONE, "bytes");
        row->appendField(real, k_NONE, "d");
        row->appendField(flag, k_NONE, "flag");
        row->appendField(opt, k_NONE, "opt");
        row->appendField(optDefault, k_NONE, "optDefault");
        row->appendField(shortDesc, k_NONE, nullptr);
        row->appendField(nillableTable, inner, "nillableRows");
        row->appendField(day, k_NONE, "day");
        R *doc = s.createRecord("Doc", R::SEQUENCE);
        doc->appendField(integer, k_NONE, "id");
        // A row contains tables of its own, so working through one row nests a second level of
        // rows inside the first.
        doc->appendField(table, row, "rows");
    }
};

// Rows with a random choice of members set, the others left as made.
void fillRows(const kezm_Aggregate &doc, std::mt19937 *random)
{
    // Takes the raw numbers of the generator instead of a standard distribution: mt19937's
    // sequence is fixed by the standard, the results of distributions are not. A document can thus
    // be reproduced from its seed. An extra draw anywhere changes all that follow.
    auto coin  = [random] { return (*random)() % 2 == 0; };
    // 0 to 5 rows; a table without rows is one of the cases.
    const int count = int((*random)() % 6);
    doc.field("id").storeValue(int((*random)() % 1000));
    doc.field("rows").resize(count);
    for (int i = 0; i < count; ++i) {
        const kezm_Aggregate row = doc.field("rows", i);
        if (coin()) {
            // The cast comes before the subtraction because the generator's type is unsigned: a
            // draw of 30 gives 30 - 100 = -70, where unsigned arithmetic would wrap to a huge
            // number.
            row.field("n").storeValue(int((*random)() % 200) - 100);
        }
        if (coin()) {
            // The second text holds a quote, a backslash and a slash, the characters at which JSON
            // escaping matters.
            row.field("s").storeValue(coin() ? "plain" : "quote\" and \\ slash/");
        }
        if (coin()) {
            row.field("colour").storeValue(coin() ? 3 : 5);
        }
        if (coin()) {
            row.field("colourName").storeValue(coin() ? "RED" : "GREEN");
        }
        if (coin()) {
            row.field("ints").resize(int((*random)() % 3));
        }
        if (coin()) {
            row.field("inner", "s").storeValue("in");
        }
        if (coin()) {
            const int inner = int((*random)() % 3);
            row.field("rows").resize(inner);
            for (int k = 0; k < inner; ++k) {
                row.field("rows", k, "x").storeValue(k);
            }
        }
        // A choice without a selection cannot be encoded.
        row.field("pick").makeSelection(coin() ? "i" : "t");
        if (coin()) {
            // Eighths are exact in binary, for example 999 / 8 = 124.875, so rounding in the text
            // form cannot cause a difference.
            row.field("d").storeValue(double((*random)() % 1000) / 8);
        }
        if (coin()) {
            row.field("flag").storeValue(coin());
        }
        if (coin()) {
            row.field("opt").storeValue(int((*random)() % 50));
        }
        if (coin()) {
            // Explicitly null: unlike "opt", this member is written all the same, so the plan has
            // to tell the two apart.
            row.field("optDefault").makeNull();
        }
        if (coin()) {
            row.fieldAtIndex(13).storeValue(int((*random)() % 9));
        }
        if (coin()) {
            // The new rows are left null, which brings null elements into the documents.
            row.field("nillableRows").resize(int((*random)() % 3));
        }
        if (coin()) {
            row.field("day").storeValue(kemt::Date(2024, 1 + int((*random)() % 12), 3));
        }
    }
}

// The rows of a table take their members from a plan made at the first
// row: random documents encode to the same JSON and BER texts, and
// decode from them (and from the JSON with its members reversed, an
// unknown one and nulls added) to the same values, as with every member
// looked up in its record.
TEST(CodecValueTest, RowsFromAPlanMatchTheGeneralPath)
{
    PlanSchema   s;
    std::mt19937 random(2027);
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        kezm_Aggregate doc = s.make("Doc");
        fillRows(doc, &random);
        std::string planned[2], plain[2];
        // These two calls count on plans being on, the state in which each PlainMembers leaves the
        // switch. The block below encodes the same document with them off.
        ASSERT_EQ(0, encodeJson(&planned[0], doc)) << planned[0];
        ASSERT_EQ(0, encode(&planned[1], doc));
        {
            PlainMembers off;
            ASSERT_EQ(0, encodeJson(&plain[0], doc)) << plain[0];
            ASSERT_EQ(0, encode(&plain[1], doc));
        }
        ASSERT_EQ(plain[0], planned[0]);
        ASSERT_EQ(hex(plain[1]), hex(planned[1]));

        // Another order of the members (and what a peer may add) for the
        // decoders, which then find them by name.
        std::string shuffled = plain[0];
        // Changes every third document. The text goes in just behind the brace of the first row
        // found: {"n": becomes {"unknown":[1,{"a":2}],"opt":null,"n": . A document without rows
        // has no such place and stays as it is.
        if (round % 3 == 1) {
            const std::size_t at = shuffled.find("{\"n\":");
            if (at != std::string::npos) {
                shuffled.insert(at + 1, "\"unknown\":[1,{\"a\":2}],\"opt\":null,");
            }
        }
        std::string decoded[2];
        for (int plans = 0; plans < 2; ++plans) {
            // An optional, so that the pass with plans off can end its scope in the middle of the
            // loop body, right after decoding.
            std::optional<PlainMembers> off;
            if (plans == 0) {
                off.emplace();
            }
            kezm_Aggregate  fromJson = s.make("Doc");
            kezm_CodecValue value(fromJson.rawData());
            std::string     messages;
            const int       rc = decodeJson(&value, shuffled, &messages);
            kezm_Aggregate  fromBer = s.make("Doc");
            const int       berRc   = decode(&fromBer, plain[1]);
            // Has to come before plain2 is made, so that the two do not overlap. Both passes are
            // then written back with plans off, and a difference between them can come from the
            // decoding alone.
            off.reset();
            std::string json, ber;
            PlainMembers plain2;
            encodeJson(&json, fromJson);
            encode(&ber, fromBer);
            // Joins codes, messages and values into one string per pass. A decode that fails is
            // compared too, including what it had stored by then.
            decoded[plans] = std::to_string(rc) + messages + json + "|"
                             + std::to_string(berRc) + hex(ber);
        }
        ASSERT_EQ(decoded[0], decoded[1]);
    }
}


// A row's member as JSON text, by name: the record's own names, the
// generated name of its unnamed field, and names the record does not know
// (a prefix, a longer one, another case).
const char *const k_ROW_MEMBERS[] = {
    R"("n":-4)",
    R"("s":"text")",
    R"("colour":"GREEN")",
    R"("colourName":"RED")",
    R"("ints":[1,2])",
    R"("inner":{"x":1,"s":"in"})",
    R"("rows":[{"x":2},{"s":"r"}])",
    R"("pick":{"t":"p"})",
    R"("bytes":"YWI=")",
    R"("d":2.5)",
    R"("flag":true)",
    R"("opt":null)",
    R"("opt":6)",
    R"("optDefault":3)",
    R"("FIELD_13":7)",
    R"("nillableRows":[null,{"x":3}])",
    R"("day":"2024-05-03")",
    R"("n":12)",
    R"("na":1)",
    R"("N":1)",
    R"("dd":1)",
    R"("":1)",
    R"("colourNam":"RED")",
    R"("colourNamf":"RED")",
    R"("xolourName":"RED")",
    R"("colouRName":"RED")",
    R"("optDefaulT":1)",
    R"("dax":"2024-05-03")",
    R"("oPt":1)",
    R"("flah":true)",
    R"("inneR":{})",
    R"("nillableRowsAndMore":[])",
    R"("flag":"maybe")",
};

// A document of rows whose members come in any order, repeated, misspelt
// or of a bad value.
std::string shuffledRows(std::mt19937 *random)
{
    // The order of the table matters: entries 0 to 17 have known names and good values, the 15
    // from 18 on are unknown names, or in the last case a bad value for "flag".
    const std::size_t kinds = sizeof k_ROW_MEMBERS / sizeof *k_ROW_MEMBERS;
    std::string       text  = R"({"id":1,"rows":[)";
    const int         rows  = 1 + int((*random)() % 4);
    for (int r = 0; r < rows; ++r) {
        text += r ? ",{" : "{";
        const int members = int((*random)() % 8);
        for (int m = 0; m < members; ++m) {
            // Bad names and values are rare, so that most documents
            // decode whole.
            std::size_t kind = (*random)() % kinds;
            // Three out of four draws of a bad entry are replaced by a good one. With 15 bad
            // entries among 33, about one member in nine stays bad (15/33 * 1/4). The 18 has to
            // follow the table if good entries are added.
            if (kind >= 18 && (*random)() % 4 != 0) {
                kind = (*random)() % 18;
            }
            text += m ? "," : "";
            text += k_ROW_MEMBERS[kind];
        }
        text += "}";
    }
    return text + "]}";
}

// A row finds its members by name through its plan as through its record:
// documents whose rows name their members in random order (and repeat,
// misspell or leave out some) decode to the same values and messages,
// skipping the unknown ones or refusing them.
TEST(CodecValueTest, RowMembersByNameFromAPlanMatchTheGeneralPath)
{
    PlanSchema   s;
    std::mt19937 random(4711);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const std::string text        = shuffledRows(&random);
        // Even rounds skip unknown names, odd ones refuse them, so both reactions to a failed
        // lookup are compared.
        const bool        skipUnknown = round % 2 == 0;
        std::string       decoded[2];
        for (int plans = 0; plans < 2; ++plans) {
            std::optional<PlainMembers> off;
            if (plans == 0) {
                off.emplace();
            }
            kezm_Aggregate  doc = s.make("Doc");
            kezm_CodecValue value(doc.rawData());
            std::string     messages;
            const int rc = decodeJson(&value, text, &messages, skipUnknown);
            // As in the test before, decoding ends here and the result is written with plans off
            // in both passes. If the record cannot be encoded, for instance for want of a "pick",
            // json holds the encoder's messages and those are compared.
            off.reset();
            PlainMembers plain;
            std::string  json;
            encodeJson(&json, doc);
            decoded[plans] = std::to_string(rc) + messages + json;
        }
        ASSERT_EQ(decoded[0], decoded[1]) << text;
    }
}

}  // close unnamed namespace
