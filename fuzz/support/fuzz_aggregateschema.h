#ifndef INCLUDED_FUZZ_AGGREGATESCHEMA
#define INCLUDED_FUZZ_AGGREGATESCHEMA

// The start of the schema that the harnesses of schema-driven aggregates
// (BER and KONX decoding) give their root records: the enumeration
// "Colour" (RED 3, GREEN 5), the record "Inner" (int "x", string "s") and
// the choice "Pick" (int "i", string "t" with the enumeration, list of
// Inner "in"), and the field descriptions of the aggregates that each
// harness's own "Outer" record, appended to the schema, refers to.
//
//   FuzzAggregateSchema s = fuzzAggregateSchema();
//   konm_RecordDef *outer = s.schema->createRecord("Outer", ...);
//   outer->appendField(s.list, s.inner, "inner");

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
    konm_FieldDesc               integer{konm_ElemType::INT};
    konm_FieldDesc               list{konm_ElemType::LIST};
    konm_FieldDesc               table{konm_ElemType::TABLE};
    konm_FieldDesc               choice{konm_ElemType::CHOICE};
    konm_FieldDesc               choices{konm_ElemType::CHOICE_ARRAY};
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
    FuzzAggregateSchema result;
    result.schema = schema;
    result.colour = colour;
    result.inner  = inner;
    result.pick   = pick;
    return result;
}

#endif
