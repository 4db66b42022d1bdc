#ifndef INCLUDED_FUZZ_AGGREGATESCHEMA
#define INCLUDED_FUZZ_AGGREGATESCHEMA

// The start of the schema that the harnesses of schema-driven aggregates
// (BER and KONX decoding) give their root records: the enumeration
// "Colour" (RED 3, GREEN 5), the record "Inner" (int "x", string "s") and
// the choice "Pick" (int "i", string "t" with the enumeration, list of
// Inner "in").  Each harness appends its own "Outer" to the schema.
//
//   FuzzAggregateSchema base = fuzzAggregateSchema();
//   konm_RecordDef *outer = base.schema->createRecord("Outer", ...);

#include <konm_elemtype.h>
#include <konm_enumerationdef.h>
#include <konm_fielddesc.h>
#include <konm_recorddef.h>
#include <konm_schema.h>

#include <memory>

struct FuzzAggregateSchema {
    std::shared_ptr<konm_Schema> schema;
    const konm_EnumerationDef   *colour;
    const konm_RecordDef        *inner;
    const konm_RecordDef        *pick;
};

inline FuzzAggregateSchema fuzzAggregateSchema()
{
    typedef konm_ElemType T;
    typedef konm_RecordDef R;
    std::shared_ptr<konm_Schema> schema = std::make_shared<konm_Schema>();
    konm_EnumerationDef *colour = schema->createEnumeration("Colour");
    colour->addEnumerator("RED", 3);
    colour->addEnumerator("GREEN", 5);
    const R *none = nullptr;

    R *inner = schema->createRecord("Inner", R::SEQUENCE);
    inner->appendField(T::INT, "x");
    inner->appendField(T::STRING, "s");
    R *pick = schema->createRecord("Pick", R::CHOICE);
    konm_FieldDesc integer(T::INT), string(T::STRING), list(T::LIST);
    pick->appendField(integer, none, "i");
    pick->appendField(string, colour, "t");
    pick->appendField(list, inner, "in");
    return {schema, colour, inner, pick};
}

#endif
