/*
 * Builds one set of record definitions and fills aggregates of those records with known values, so
 * that tests can write a value, read it back and compare. A `TestSchema` creates the definitions
 * in its constructor, and `make` binds a new aggregate to one of them by name. The fill functions
 * then store values through field names, so the names here must match those given when the records
 * were built. `fillSmall` and `fillAll` set a record's plain fields and leave the nested ones to
 * `fillNesting`, which works on any record that went through `appendNesting`.
 */
#ifndef INCLUDED_KYQAPI_TESTSCHEMA_T
#define INCLUDED_KYQAPI_TESTSCHEMA_T

// The schema and the filled aggregates shared by the package's tests:
//   Inner SEQUENCE { INT x, STRING s }
//   Pick  CHOICE   { INT i, STRING t, LIST in: Inner }
//   Small SEQUENCE { INT a, STRING b, DOUBLE c, BOOL d, INT_ARRAY e,
//                    LIST inner: Inner, TABLE rows: Inner, CHOICE pick:
//                    Pick, CHOICE_ARRAY picks: Pick }
//   All   SEQUENCE { one field per scalar and array type, named after it
//                    in lower case, then the fields of Small's nesting }
//   Nest  SEQUENCE { Small's nesting fields, then STRING b }

#include <kezm_aggregate.h>

#include <konm_descriptor.h>
#include <konm_elemtype.h>
#include <konm_enumerationdef.h>
#include <konm_fielddesc.h>
#include <konm_recorddef.h>
#include <konm_schema.h>

#include <kemdfp_decimal64.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_time.h>
#include <kemt_timetz.h>

#include <cctype>
#include <memory>
#include <string>

namespace kyqapi_test {

// Shared shorthand for the element type codes; it also supplies the template arguments of `put`.
typedef konm_ElemType T;

// The scalar and array types of record All, in field order.
inline const int *allPlainTypes(int *count)
{
    // Static, so the returned pointer stays valid after the call. The count is taken from the
    // array itself, 30 entries now, and a type added here becomes a field of All at once. It then
    // also needs its own `put` in `fillAll`, or the field stays unset there.
    static const int types[] = {
        T::CHAR,        T::SHORT,        T::INT,            T::INT64,
        T::FLOAT,       T::DOUBLE,       T::STRING,         T::DATETIME,
        T::DATE,        T::TIME,         T::BOOL,           T::DATETIMETZ,
        T::DATETZ,      T::TIMETZ,       T::DECIMAL64,      T::CHAR_ARRAY,
        T::SHORT_ARRAY, T::INT_ARRAY,    T::INT64_ARRAY,    T::FLOAT_ARRAY,
        T::DOUBLE_ARRAY, T::STRING_ARRAY, T::DATETIME_ARRAY, T::DATE_ARRAY,
        T::TIME_ARRAY,  T::BOOL_ARRAY,   T::DATETIMETZ_ARRAY, T::DATETZ_ARRAY,
        T::TIMETZ_ARRAY, T::DECIMAL64_ARRAY};
    *count = int(sizeof types / sizeof *types);
    return types;
}

// Derives a field name of All from the type's own name, as INT_ARRAY gives "int_array". `fillAll`
// spells these names out, so the two must agree.
inline std::string lowerName(int type)
{
    std::string name = konm_ElemType::toAscii(type);
    for (char &c : name) {
        // The cast matters because `tolower` is undefined for negative values other than EOF,
        // which a plain `char` can hold.
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
}

struct TestSchema {
    // Passed to each aggregate that `make` initialises, so they all work with the same
    // definitions. The record pointers below come from this schema and are not deleted here.
    std::shared_ptr<konm_Schema> d_schema;
    konm_RecordDef              *d_inner;
    konm_RecordDef              *d_pick;
    konm_RecordDef              *d_small;
    konm_RecordDef              *d_all;
    konm_RecordDef              *d_nest;

    TestSchema()
    : d_schema(std::make_shared<konm_Schema>())
    {
        typedef konm_RecordDef R;
        // A typed null in the record argument: the field has no nested record definition.
        const R *none = nullptr;
        konm_FieldDesc integer(T::INT), string(T::STRING), dbl(T::DOUBLE),
            boolean(T::BOOL), ints(T::INT_ARRAY), list(T::LIST),
            table(T::TABLE), choice(T::CHOICE), choices(T::CHOICE_ARRAY);

        // Inner comes first, then Pick, because the later records take these pointers as the
        // definitions of their nested fields.
        d_inner = d_schema->createRecord("Inner", R::SEQUENCE);
        d_inner->appendField(integer, none, "x");
        d_inner->appendField(string, none, "s");

        d_pick = d_schema->createRecord("Pick", R::CHOICE);
        d_pick->appendField(integer, none, "i");
        d_pick->appendField(string, none, "t");
        d_pick->appendField(list, d_inner, "in");

        d_small = d_schema->createRecord("Small", R::SEQUENCE);
        d_small->appendField(integer, none, "a");
        d_small->appendField(string, none, "b");
        d_small->appendField(dbl, none, "c");
        d_small->appendField(boolean, none, "d");
        d_small->appendField(ints, none, "e");
        // The plain fields precede the nesting, so at KONX version 3 the nested values of Small
        // travel in version-1 form, without null marks.
        appendNesting(d_small);

        d_all = d_schema->createRecord("All", R::SEQUENCE);
        int        count = 0;
        const int *types = allPlainTypes(&count);
        for (int i = 0; i < count; ++i) {
            konm_FieldDesc desc(types[i]);
            d_all->appendField(desc, none, lowerName(types[i]).c_str());
        }
        // With the 4 nested fields All has 34 fields, so its row masks need two 32-bit words.
        appendNesting(d_all);

        d_nest = d_schema->createRecord("Nest", R::SEQUENCE);
        // Here the nesting precedes the string, which keeps the nested values at version 3 with
        // their nulls. Moving "b" to the front would lose that coverage.
        appendNesting(d_nest);
        d_nest->appendField(string, none, "b");
    }

    void appendNesting(konm_RecordDef *record)
    {
        const konm_RecordDef *none = nullptr;
        (void)none;
        konm_FieldDesc list(T::LIST), table(T::TABLE), choice(T::CHOICE),
            choices(T::CHOICE_ARRAY);
        record->appendField(list, d_inner, "inner");
        record->appendField(table, d_inner, "rows");
        record->appendField(choice, d_pick, "pick");
        record->appendField(choices, d_pick, "picks");
    }

    kezm_Aggregate make(const char *record) const
    {
        kezm_Aggregate aggregate;
        aggregate.initByName(d_schema, record);
        return aggregate;
    }
};

// Stores `value` in the field of `aggregate` named `name`, not null.
template <int TYPE>
void put(const kezm_Aggregate                      &aggregate,
         const std::string                         &name,
         const typename konm_ElemValue<TYPE>::Type &value)
{
    // The cast below is unchecked: `TYPE` must be the field's actual element type, or the
    // assignment writes through a pointer of the wrong type. `makeNonNull` comes first because it
    // clears the null state and yields the storage to assign to.
    const kezm_Aggregate field = aggregate.field(name.c_str());
    *static_cast<typename konm_ElemValue<TYPE>::Type *>(
        field.rawData().getElemRef().makeNonNull()) = value;
}

// Fills the nesting fields: a list, two table rows, a choice of LIST and a
// choice array of three items.
inline void fillNesting(const kezm_Aggregate &aggregate)
{
    aggregate.field("inner", "x").storeValue(11);
    aggregate.field("inner", "s").storeValue("in");
    const kezm_Aggregate rows = aggregate.field("rows").resize(2);
    rows.elementAt(0).field("x").storeValue(1);
    rows.elementAt(0).field("s").storeValue("one");
    rows.elementAt(1).field("x").storeValue(2);
    rows.elementAt(1).field("s").storeValue("two");
    const kezm_Aggregate in = aggregate.field("pick").makeSelection("in");
    in.field("x").storeValue(5);
    in.field("s").storeValue("five");
    // The three items select "i", "t" and "in" in turn, so each alternative of Pick occurs once.
    const kezm_Aggregate picks = aggregate.field("picks").resize(3);
    picks.elementAt(0).makeSelection("i").storeValue(7);
    picks.elementAt(1).makeSelection("t").storeValue("seven");
    const kezm_Aggregate in2 = picks.elementAt(2).makeSelection("in");
    in2.field("x").storeValue(8);
    in2.field("s").storeValue("eight");
}

inline void fillSmall(const kezm_Aggregate &aggregate)
{
    aggregate.field("a").storeValue(-42);
    aggregate.field("b").storeValue("text <&>");
    aggregate.field("c").storeValue(2.5);
    aggregate.field("d").storeValue(true);
    const kezm_Aggregate e = aggregate.field("e").resize(3);
    e.elementAt(0).storeValue(1);
    e.elementAt(1).storeValue(-2);
    e.elementAt(2).storeValue(3);
    fillNesting(aggregate);
}

// Every field of All set to a value that is not its type's unset value.
inline void fillAll(const kezm_Aggregate &aggregate)
{
    const kemt::Date     date = kemt::Date::fromSerialDate(738000);
    const kemt::Time     time(13, 14, 15, 16);
    const kemt::Datetime datetime(date, time);
    put<T::CHAR>(aggregate, "char", 'z');
    put<T::SHORT>(aggregate, "short", -1234);
    put<T::INT>(aggregate, "int", 123456789);
    // Outside the 32-bit range, so a narrowing to `int` on the way would show.
    put<T::INT64>(aggregate, "int64", -1234567890123LL);
    put<T::FLOAT>(aggregate, "float", 1.25f);
    put<T::DOUBLE>(aggregate, "double", -0.125);
    put<T::STRING>(aggregate, "string", std::pmr::string("a string"));
    put<T::DATETIME>(aggregate, "datetime", datetime);
    put<T::DATE>(aggregate, "date", date);
    put<T::TIME>(aggregate, "time", time);
    put<T::BOOL>(aggregate, "bool", true);
    // Offsets are in minutes and must stay within a day: -300 is five hours, while 1440 is refused
    // on reading.
    put<T::DATETIMETZ>(aggregate, "datetimetz",
                       kemt::DatetimeTz(datetime, -300));
    put<T::DATETZ>(aggregate, "datetz", kemt::DateTz(date, 60));
    put<T::TIMETZ>(aggregate, "timetz", kemt::TimeTz(time, 90));
    put<T::DECIMAL64>(aggregate, "decimal64",
                      kemdfp::Decimal64::fromRaw(0x31C0000000000007ull));

    using V = std::pmr::vector<int>;
    // The zero byte shows that the length is counted, not ended by a terminator; 0xFF covers a
    // byte with its high bit set.
    put<T::CHAR_ARRAY>(aggregate, "char_array",
                       std::pmr::vector<char>{'a', '\0', '\xff'});
    put<T::SHORT_ARRAY>(aggregate, "short_array",
                        std::pmr::vector<short>{-1, 2});
    put<T::INT_ARRAY>(aggregate, "int_array", V{1, 2, 3});
    put<T::INT64_ARRAY>(aggregate, "int64_array",
                        std::pmr::vector<std::int64_t>{-1LL << 40});
    put<T::FLOAT_ARRAY>(aggregate, "float_array",
                        std::pmr::vector<float>{0.5f, -8.0f});
    put<T::DOUBLE_ARRAY>(aggregate, "double_array",
                         std::pmr::vector<double>{1e300});
    // Covers an empty element and one of 200 characters, whose length is above 127 and so does not
    // fit in seven bits.
    put<T::STRING_ARRAY>(
        aggregate, "string_array",
        std::pmr::vector<std::pmr::string>{"x", "", std::pmr::string(200, 'y')});
    put<T::DATETIME_ARRAY>(aggregate, "datetime_array",
                           std::pmr::vector<kemt::Datetime>{datetime});
    put<T::DATE_ARRAY>(aggregate, "date_array",
                       std::pmr::vector<kemt::Date>{date, date});
    put<T::TIME_ARRAY>(aggregate, "time_array",
                       std::pmr::vector<kemt::Time>{time});
    // Elements are `unsigned char`, one byte per flag, unlike the packed `vector<bool>`.
    put<T::BOOL_ARRAY>(aggregate, "bool_array",
                       std::pmr::vector<unsigned char>{1, 0, 1});
    put<T::DATETIMETZ_ARRAY>(
        aggregate, "datetimetz_array",
        std::pmr::vector<kemt::DatetimeTz>{kemt::DatetimeTz(datetime, 1)});
    put<T::DATETZ_ARRAY>(aggregate, "datetz_array",
                         std::pmr::vector<kemt::DateTz>{
                             kemt::DateTz(date, -1)});
    put<T::TIMETZ_ARRAY>(aggregate, "timetz_array",
                         std::pmr::vector<kemt::TimeTz>{
                             kemt::TimeTz(time, 0)});
    put<T::DECIMAL64_ARRAY>(
        aggregate, "decimal64_array",
        std::pmr::vector<kemdfp::Decimal64>{
            kemdfp::Decimal64::fromRaw(0x31C0000000000001ull)});
    fillNesting(aggregate);
}

}  // namespace kyqapi_test

#endif
