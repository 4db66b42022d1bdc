// BER decoding of fuzzed bytes into schema-driven aggregates
// (kezm_CodecValue over kezm_Aggregate), the way message bodies reach
// aggregates from the network.
//
// Checks: decoding never crashes, whatever it is given; what decodes
// encodes again, and the encoding is stable: decoding that encoding and
// encoding once more gives the same bytes.
//
// Input: one byte choosing the root record, then the BER bytes.

#include <fuzz_aggregateschema.h>
#include <fuzz_input.h>

#include <kezm_aggregate.h>
#include <kezm_codecvalue.h>

#include <kofber_berdecoder.h>
#include <kofber_berencoder.h>

#include <konm_elemtype.h>
#include <konm_fielddesc.h>
#include <konm_recorddef.h>
#include <konm_schema.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

namespace fuzz_kezm_ber {

namespace {

typedef konm_ElemType T;
typedef konm_RecordDef R;

// Every element type the codecs carry: scalars, arrays, nested lists,
// tables, choices and choice arrays, enumerations and nullable members.
std::shared_ptr<konm_Schema> makeSchema()
{
    const FuzzAggregateSchema s    = fuzzAggregateSchema();
    const R                  *none = nullptr;

    R *outer = s.schema->createRecord("Outer", R::SEQUENCE);
    const int scalars[] = {T::CHAR,     T::SHORT,      T::INT64,  T::FLOAT,
                           T::DOUBLE,   T::DATETIME,   T::DATE,   T::TIME,
                           T::BOOL,     T::DATETIMETZ, T::DATETZ, T::TIMETZ,
                           T::DECIMAL64, T::CHAR_ARRAY, T::INT_ARRAY,
                           T::STRING_ARRAY, T::DOUBLE_ARRAY, T::BOOL_ARRAY,
                           T::DATE_ARRAY};
    for (int type : scalars) {
        konm_FieldDesc desc(type);
        outer->appendField(desc, none, T::toAscii(type));
    }
    konm_FieldDesc nullable(T::INT);
    nullable.setFlags(3);
    konm_FieldDesc nillableTable(T::TABLE);
    nillableTable.setFormattingMode(0x80000);
    outer->appendField(s.integer, s.colour, "colour");
    outer->appendField(nullable, none, "opt");
    outer->appendField(s.list, s.inner, "inner");
    outer->appendField(s.table, s.inner, "rows");
    outer->appendField(nillableTable, s.inner, "nillableRows");
    outer->appendField(s.choice, s.pick, "pick");
    outer->appendField(s.choices, s.pick, "picks");
    return s.schema;
}

int encode(std::string *bytes, const kezm_Aggregate &aggregate)
{
    std::stringbuf     buffer;
    kofber::BerEncoder encoder;
    const int          rc =
        encoder.encode(&buffer, kezm_CodecValue(aggregate.rawData()));
    *bytes = buffer.str();
    return rc;
}

int decode(kezm_Aggregate *aggregate, const std::string &bytes)
{
    std::stringbuf     buffer(bytes);
    kofber::BerDecoder decoder;
    kezm_CodecValue    value(aggregate->rawData());
    return decoder.decode(&buffer, &value);
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    static const std::shared_ptr<konm_Schema> schema = makeSchema();
    static const char *const records[] = {"Outer", "Inner", "Pick"};

    FuzzInput         in(data, size);
    const char       *record = records[in.takeByte() % 3];
    const std::string bytes  = in.takeRest();

    kezm_Aggregate aggregate;
    FUZZ_CHECK(0 == aggregate.initByName(schema, record));
    if (decode(&aggregate, bytes)) {
        return 0;
    }
    (void)aggregate.asString();

    std::string first;
    if (encode(&first, aggregate)) {
        return 0;   // e.g. a value the encoder refuses (NaN dates ...)
    }
    kezm_Aggregate again;
    FUZZ_CHECK(0 == again.initByName(schema, record));
    FUZZ_CHECK(0 == decode(&again, first));
    std::string second;
    FUZZ_CHECK(0 == encode(&second, again));
    FUZZ_CHECK(first == second);
    return 0;
}

}  // namespace fuzz_kezm_ber
