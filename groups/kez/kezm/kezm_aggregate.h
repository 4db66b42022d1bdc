#ifndef INCLUDED_KEZM_AGGREGATE
#define INCLUDED_KEZM_AGGREGATE

// A handle to a schema-driven value: a `kezm_AggregateRaw` cursor plus
// three shared owners that keep the schema, the top-level data and the
// top-level null flag alive.  Navigation returns new aggregates that share
// the owners of the one they came from, so an element handed out stays
// valid as long as its container is not restructured.  A failing operation
// returns an *error aggregate* (type VOID, data pointing at its
// `kezm_ErrorAttributes`, which it owns); every operation on an error
// returns that same error, so a chain of calls can be checked once at the
// end.
//
// Codecs, script adapters and the data-layer conversions hold typed values
// this way.  Copies share the data (reference semantics for the value);
// the owners' counts are atomic, so copies may live on different threads,
// but the data itself is used by one thread at a time.
//
//   kezm_Aggregate order;
//   order.initByName(schema, "Order");
//   kezm_Aggregate price = order.field("price").storeValue(9.5);
//   if (price.hasError()) { log(price.errorDescription()); }

#include <kezm_aggregateraw.h>
#include <kezm_errorattributes.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kyrma { class Allocator; }

class kezm_Aggregate {
  public:
    typedef kezm_FieldSelector Selector;

    // The empty aggregate (VOID, no owners).
    kezm_Aggregate() = default;

    kezm_Aggregate(const kezm_Aggregate &) = default;
    kezm_Aggregate &operator=(const kezm_Aggregate &) = default;
    ~kezm_Aggregate() = default;

    // Releases the owners (null flag, value, schema) and becomes empty.
    void reset();

    // Makes this a new value of `type` (LIST, TABLE, CHOICE, CHOICE_ARRAY,
    // or -1: CHOICE for a choice record, else LIST) shaped by `record` of
    // `schema`, its data on `allocator` (null: the default one).  Returns 0,
    // or the code of the error aggregate this becomes.
    int init(const std::shared_ptr<const konm_Schema> &schema,
             const konm_RecordDef                     *record,
             int                                       type      = -1,
             kyrma::Allocator                         *allocator = nullptr);

    // The same with the record named `recordName`.
    int initByName(const std::shared_ptr<const konm_Schema> &schema,
                   const char                               *recordName,
                   int                                       type = -1,
                   kyrma::Allocator *allocator = nullptr);

    // Errors

    bool hasError() const { return d_raw.isError(); }

    // The error's code, or 0.
    int errorCode() const;

    // A copy of the error's description, or "".
    std::string errorDescription() const;

    // This aggregate (a copy) when `code` is 0 or this is already an
    // error; otherwise a new error aggregate with `code` and the
    // description formatted into 512 bytes.
    kezm_Aggregate withError(int code, const char *format, ...) const
        __attribute__((format(printf, 3, 4)));
    kezm_Aggregate withError(const kezm_ErrorAttributes &error) const;

    // Navigation (never changes this aggregate's cursor)

    kezm_Aggregate field(Selector s1,
                         Selector s2  = Selector(),
                         Selector s3  = Selector(),
                         Selector s4  = Selector(),
                         Selector s5  = Selector(),
                         Selector s6  = Selector(),
                         Selector s7  = Selector(),
                         Selector s8  = Selector(),
                         Selector s9  = Selector(),
                         Selector s10 = Selector()) const;

    // `field`, with rows and items along the way taken as modifiable when
    // `makeNonNull` is set.
    kezm_Aggregate fieldForWriting(bool     makeNonNull,
                                   Selector s1,
                                   Selector s2  = Selector(),
                                   Selector s3  = Selector(),
                                   Selector s4  = Selector(),
                                   Selector s5  = Selector(),
                                   Selector s6  = Selector(),
                                   Selector s7  = Selector(),
                                   Selector s8  = Selector(),
                                   Selector s9  = Selector(),
                                   Selector s10 = Selector()) const;

    kezm_Aggregate fieldAtIndex(int index) const;
    kezm_Aggregate elementAt(int index) const;
    kezm_Aggregate anonymousField() const;
    kezm_Aggregate selection() const;

    // Modification

    kezm_Aggregate makeSelection(const char *name) const;
    kezm_Aggregate makeSelectionById(int id) const;
    kezm_Aggregate makeSelectionByIndex(int index) const;

    // This aggregate (a copy), or an error aggregate.
    kezm_Aggregate resize(int newSize) const;
    kezm_Aggregate insertItems(int position, int count) const;
    kezm_Aggregate removeItems(int position, int count) const;

    // This aggregate (a copy), or an error aggregate; an error is handed
    // on unchanged.
    kezm_Aggregate storeValue(int value) const;
    kezm_Aggregate storeValue(std::int64_t value) const;
    kezm_Aggregate storeValue(double value) const;
    kezm_Aggregate storeValue(bool value) const;
    kezm_Aggregate storeValue(const kemt::Date &value) const;
    kezm_Aggregate storeValue(const kemt::Time &value) const;
    kezm_Aggregate storeValue(const kemt::Datetime &value) const;
    kezm_Aggregate storeValue(const char *value) const;
    kezm_Aggregate storeValue(std::string_view value) const;

    void makeNull() const { d_raw.makeNull(); }
    void makeValue() const { d_raw.makeValue(); }

    // Queries (see kezm_AggregateRaw)

    int dataType() const { return d_raw.dataType(); }
    bool isNull() const { return d_raw.isNull(); }
    int length() const { return d_raw.length(); }
    int selectorIndex() const { return d_raw.selectorIndex(); }
    int selectorId() const { return d_raw.selectorId(); }
    const char *selector() const { return d_raw.selector(); }
    bool containsField(const char *name) const
    {
        return d_raw.containsField(name);
    }
    bool containsFieldId(int id) const { return d_raw.containsFieldId(id); }
    const konm_RecordDef *recordDefinition() const
    {
        return d_raw.recordDefinition();
    }
    const konm_FieldDef *fieldDefinition() const
    {
        return d_raw.fieldDefinition();
    }
    const konm_Schema *schema() const { return d_raw.schema(); }

    bool asBool() const { return d_raw.asBool(); }
    short asShort() const { return d_raw.asShort(); }
    int asInt() const { return d_raw.asInt(); }
    std::int64_t asInt64() const { return d_raw.asInt64(); }
    float asFloat() const { return d_raw.asFloat(); }
    double asDouble() const { return d_raw.asDouble(); }
    kemt::Date asDate() const;
    kemt::DateTz asDateTz() const;
    kemt::Time asTime() const;
    kemt::TimeTz asTimeTz() const;
    kemt::Datetime asDatetime() const;
    kemt::DatetimeTz asDatetimeTz() const;
    std::string asString() const { return d_raw.asString(); }

    // The cursor.
    const kezm_AggregateRaw &rawData() const { return d_raw; }

    // The data, sharing ownership with the value owner (null without one).
    std::shared_ptr<void> dataPtr() const;

    // The owners, for building aggregates around a raw cursor into this
    // aggregate's data.
    const std::shared_ptr<const konm_Schema> &schemaOwner() const
    {
        return d_schemaOwner;
    }
    const std::shared_ptr<void> &valueOwner() const { return d_valueOwner; }
    const std::shared_ptr<int> &nullnessOwner() const
    {
        return d_nullnessOwner;
    }

    // An aggregate of `raw` with the owners of `owners`.
    static kezm_Aggregate fromRaw(const kezm_AggregateRaw &raw,
                                  const kezm_Aggregate    &owners);

  private:
    // The result of a navigation: `raw` with this aggregate's owners, or
    // the error of `rc` and `error`.
    kezm_Aggregate result(int rc, const kezm_AggregateRaw &raw,
                          const kezm_ErrorAttributes &error) const;

    kezm_Aggregate walk(bool makeNonNull, const Selector *path) const;

    // Declared in this order so that destruction releases the null flag,
    // then the value, then the schema.
    kezm_AggregateRaw                  d_raw;
    std::shared_ptr<const konm_Schema> d_schemaOwner;
    std::shared_ptr<void>              d_valueOwner;
    std::shared_ptr<int>               d_nullnessOwner;
};

#endif
