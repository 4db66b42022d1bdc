// KONX decoding of fuzzed bytes into schema-driven aggregates, the way the
// codec facade reads script-supplied blobs.
//
// Checks: reading never crashes or hangs and allocates only what the
// bytes justify; a read that succeeds leaves a value that conforms to its
// record (or a null one); what reads writes again at version 3, and once
// that writing reads back, writing again gives the same bytes.
//
// Input: one byte choosing the version (1 to 3, other values are refused
// versions) and the root record, then the KONX bytes.

#include <fuzz_aggregateschema.h>
#include <fuzz_input.h>

#include <kyqapi_konxutil.h>

#include <kezm_aggregate.h>
#include <kezm_aggregateraw.h>

#include <konm_elemtype.h>
#include <konm_fielddesc.h>
#include <konm_recorddef.h>
#include <konm_schema.h>

#include <konx_instream.h>
#include <konx_outstream.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

namespace fuzz_konx_aggregate {

namespace {

typedef konm_ElemType T;
typedef konm_RecordDef R;

std::shared_ptr<konm_Schema> makeSchema()
{
    const FuzzAggregateSchema s    = fuzzAggregateSchema();
    const R                  *none = nullptr;

    // Nesting first (read at version 3), then every plain type (after
    // which nesting drops to version 1), then nesting again.
    R *outer = s.schema->createRecord("Outer", R::SEQUENCE);
    outer->appendField(s.list, s.inner, "inner");
    outer->appendField(s.table, s.inner, "rows");
    outer->appendField(s.choice, s.pick, "pick");
    outer->appendField(s.choices, s.pick, "picks");
    for (int type = 0; type <= T::k_MAX_TYPE; ++type) {
        if (T::isAggregateType(type)) {
            continue;
        }
        konm_FieldDesc desc(type);
        outer->appendField(desc, none, T::toAscii(type));
    }
    outer->appendField(s.integer, s.colour, "colour");
    outer->appendField(s.list, s.inner, "inner2");
    outer->appendField(s.table, s.inner, "rows2");
    outer->appendField(s.choices, s.pick, "picks2");
    return s.schema;
}

const char *const k_RECORDS[] = {"Outer", "Inner", "Pick"};

bool read(const std::string &bytes, const kezm_Aggregate &aggregate,
          int version)
{
    std::stringbuf buf(bytes);
    konx::InStream in(&buf);
    kyqapi::KonxUtil::getAggregate(&in, aggregate, version);
    return in.isValid();
}

std::string write(const kezm_Aggregate &aggregate)
{
    std::stringbuf  buf;
    konx::OutStream out(&buf);
    kyqapi::KonxUtil::putAggregate(&out, aggregate, 3);
    FUZZ_CHECK(out.isValid());
    return buf.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    static const std::shared_ptr<konm_Schema> schema = makeSchema();
    FuzzInput         input(data, size);
    const int         choice  = input.takeByte();
    const int         version = choice % 5;   // 0 and 4 are refused
    const char *const record  = k_RECORDS[(choice / 5) % 3];
    const std::string bytes   = input.takeRest();

    kezm_Aggregate first;
    first.initByName(schema, record);
    const bool ok = read(bytes, first, version);
    if (version < 1 || version > 3) {
        FUZZ_CHECK(!ok);
        return 0;
    }
    if (!ok) {
        return 0;
    }
    FUZZ_CHECK(first.isNull()
               || kezm_AggregateRaw::conformsTo(first.dataType(),
                                                first.rawData().data(),
                                                first.recordDefinition()));

    // Version-1 forms inside the value carry no nulls, so the first
    // rewrite may not read back; once it does, the form is stable.
    const std::string once = write(first);
    kezm_Aggregate    second;
    second.initByName(schema, record);
    if (!read(once, second, 3)) {
        return 0;
    }
    const std::string twice = write(second);
    kezm_Aggregate    third;
    third.initByName(schema, record);
    FUZZ_CHECK(read(twice, third, 3));
    FUZZ_CHECK(write(third) == twice);
    return 0;
}

}  // namespace fuzz_konx_aggregate
