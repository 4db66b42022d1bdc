#include <jatx_generalbuiltins.h>

#include <jatx_aggregate.h>
#include <jatx_sequence.h>
#include <jatx_tuple.h>
#include <jatx_value.h>
#include <jatx_valueprint.h>
#include <jatx_valueutil.h>

#include <kemd_datum.h>
#include <kemdfp_decimalcore.h>
#include <kyrma_defaultallocator.h>

#include <cmath>
#include <limits>
#include <memory_resource>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace jatx {
namespace generalbuiltins_detail {
namespace {

using kemd::Datum;

Datum staticText(const char *text)
{
    return Datum::createUdt(const_cast<char *>(text), Value::e_STATIC_TEXT);
}

// ---- version and constants

void version(Datum *args, int, kyrma::Allocator *)
{
    args[0] = staticText("JAT5.6.2");
}

void libraryVersion(Datum *args, int, kyrma::Allocator *)
{
    args[0] = staticText("KVO_LIB_JAT_JAT_1.0.40");
}

template <bool VALUE>
void logical(Datum *args, int, kyrma::Allocator *)
{
    args[0] = Datum::createBoolean(VALUE);
}

void null(Datum *args, int, kyrma::Allocator *)
{
    args[0] = Datum::createNull();
}

void notANumber(Datum *args, int, kyrma::Allocator *)
{
    args[0] = ValueUtil::makeDouble(std::numeric_limits<double>::quiet_NaN());
}

void decimalNotANumber(Datum *args, int, kyrma::Allocator *allocator)
{
    unsigned flags = 0;
    args[0] = Datum::createDecimal64(kemdfp::DecimalCore::parse("NaN", &flags),
                                     allocator);
}

// ---- compiler support

void tuple(Datum *args, int count, kyrma::Allocator *allocator)
{
    Tuple *result = Tuple::make(count, allocator);
    for (int i = 0; i < count; ++i) {
        result->elements()[i] = args[i];
    }
    args[0] = Tuple::value(result);
}

void subscript(Datum *args, int, kyrma::Allocator *allocator)
{
    const Datum &container = args[0];
    const Datum &index     = args[1];
    if (container.type() == Datum::e_ERROR) {
        return;
    }
    if (index.type() == Datum::e_ERROR) {
        args[0] = index;
        return;
    }
    Datum                             result;
    std::optional<DatumArraySequence> array;
    std::optional<DatumMapAggregate>  map;
    const Sequence                   *sequence  = Sequence::of(container, &array);
    const Aggregate                  *aggregate = nullptr;
    if (sequence && ValueUtil::isNumber(index)) {
        // Truncated toward zero; NaN and every value out of range miss.
        const double position = std::trunc(ValueUtil::doubleValue(index));
        if (position >= 0 && position < double(sequence->size())) {
            sequence->at(&result, int(position), allocator);
        }
        else {
            result = ValueUtil::makeError(Value::e_NA);
        }
    }
    else if (ValueUtil::isText(index)
             && (aggregate = Aggregate::of(container, &map))) {
        aggregate->get(&result, ValueUtil::stringValue(index), allocator);
    }
    else {
        result = ValueUtil::makeError(Value::e_VALUE);
    }
    args[0] = result;
}

void property(Datum *args, int, kyrma::Allocator *allocator)
{
    std::optional<DatumMapAggregate> map;
    const Aggregate                 *aggregate = Aggregate::of(args[0], &map);
    if (!aggregate) {
        if (args[0].type() != Datum::e_ERROR) {
            args[0] = ValueUtil::makeError(Value::e_VALUE);
        }
        return;
    }
    if (!ValueUtil::requireKind(&args[0], args[1], ValueUtil::k_ANY_TEXT)) {
        return;
    }
    Datum result;
    aggregate->get(&result, ValueUtil::stringValue(args[1]), allocator);
    args[0] = result;
}

// ---- errors

void makeError(Datum *args, int, kyrma::Allocator *)
{
    int code;
    if (ValueUtil::exactInt(args[0], &code)) {
        args[0] = ValueUtil::makeError(code);
        return;
    }
    if (!ValueUtil::requireKind(&args[0], args[0], ValueUtil::k_ANY_TEXT)) {
        return;
    }
    const std::string_view text = ValueUtil::stringValue(args[0]);
    code                        = Value::e_VALUE;
    for (int candidate = Value::e_VALUE; candidate <= Value::e_BADNUM;
         ++candidate) {
        if (text == Value::errorName(candidate)) {
            code = candidate;
            break;
        }
    }
    args[0] = ValueUtil::makeError(code);
}

// Replaces the first argument by the second when TEST holds for it.
template <bool (*TEST)(const Datum &)>
void replaceWhen(Datum *args, int, kyrma::Allocator *)
{
    if (TEST(args[0])) {
        args[0] = args[1];
    }
}

bool isError(const Datum &value)
{
    return value.type() == Datum::e_ERROR;
}

bool isNil(const Datum &value)
{
    return value.type() == Datum::e_NIL;
}

bool isErrorOrNil(const Datum &value)
{
    return isError(value) || isNil(value);
}

// ---- conversion and printing

void value(Datum *args, int, kyrma::Allocator *allocator)
{
    ValueUtil::convertToDouble(&args[0], allocator);  // what fails stays
}

template <std::ostream &(*PRINT)(std::ostream &, const Datum &)>
void printed(Datum *args, int, kyrma::Allocator *allocator)
{
    std::ostringstream out;
    PRINT(out, args[0]);
    const std::string text = out.str();
    args[0]                = Datum::copyString(text, allocator);
}

// ---- type tests

template <bool (*TEST)(const Datum &)>
void typeTest(Datum *args, int, kyrma::Allocator *)
{
    args[0] = Datum::createBoolean(TEST(args[0]));
}

template <int TYPE>
bool hasEffectiveType(const Datum &value)
{
    return ValueUtil::effectiveType(value) == TYPE;
}

bool isNotText(const Datum &value)
{
    return !ValueUtil::isText(value);
}

void isNotANumber(Datum *args, int, kyrma::Allocator *)
{
    if (args[0].type() == Datum::e_ERROR) {
        return;
    }
    args[0] = Datum::createBoolean(args[0].type() == Datum::e_DOUBLE
                                   && std::isnan(args[0].theDouble()));
}

void typeMask(Datum *args, int, kyrma::Allocator *)
{
    args[0] = ValueUtil::makeDouble(ValueUtil::typeMask(args[0]));
}

void typeName(Datum *args, int, kyrma::Allocator *)
{
    args[0] = staticText(ValueUtil::typeName(args[0]));
}

template <int MASK>
void typeConstant(Datum *args, int, kyrma::Allocator *)
{
    args[0] = Datum::createInteger(MASK);
}

const FunctionRecord k_PART1[] = {
    {"VERSION", 0, &version},
    {"LIBVERSION", 0, &libraryVersion},
    {"[", -1, &tuple},
    {"__INDEX", 2, &subscript},
    {"__PROPERTY", 2, &property},
    {"FALSE", 0, &logical<false>},
    {"TRUE", 0, &logical<true>},
    {"NULL", 0, &null},
    {"NAN", 0, &notANumber},
    {"DECIMALNAN", 0, &decimalNotANumber},
    {"MAKEERROR", 1, &makeError},
    {"IFERROR", 2, &replaceWhen<&isError>},
    {"IVL", 2, &replaceWhen<&isError>},
    {"NVL", 2, &replaceWhen<&isNil>},
    {"INVL", 2, &replaceWhen<&isErrorOrNil>},
    {"VALUE", 1, &value},
    {"DUMP", 1, &printed<&ValuePrint::print>},
    {"REPR", 1, &printed<&ValuePrint::printConstructor>},
    {"ISNULL", 1, &typeTest<&isNil>},
    {"ISBLANK", 1, &typeTest<&isNil>},
    {"ISBOOL", 1, &typeTest<&hasEffectiveType<Datum::e_BOOLEAN>>},
    {"ISLOGICAL", 1, &typeTest<&hasEffectiveType<Datum::e_BOOLEAN>>},
    {"ISERR", 1, &typeTest<&isError>},
    {"ISERROR", 1, &typeTest<&isError>},
    {"ISINVALID", 1, &typeTest<&isError>},
    {"ISNUMBER", 1, &typeTest<&ValueUtil::isNumber>},
    {"ISREAL", 1, &typeTest<&ValueUtil::isNumber>},
    {"ISINT", 1, &typeTest<&ValueUtil::isNumber>},
    {"ISDECIMAL", 1, &typeTest<&hasEffectiveType<Datum::e_DECIMAL64>>},
    {"ISINTERVAL", 1, &typeTest<&hasEffectiveType<Datum::e_DATETIME_INTERVAL>>},
    {"ISNAN", 1, &isNotANumber},
    {"ISSTRING", 1, &typeTest<&ValueUtil::isText>},
    {"ISTEXT", 1, &typeTest<&ValueUtil::isText>},
    {"ISNONTEXT", 1, &typeTest<&isNotText>},
    {"ISDATE", 1, &typeTest<&hasEffectiveType<Datum::e_DATE>>},
    {"ISDATETIME", 1, &typeTest<&hasEffectiveType<Datum::e_DATETIME>>},
    {"ISTIME", 1, &typeTest<&hasEffectiveType<Datum::e_TIME>>},
    {"TYPE", 1, &typeMask},
    {"TYPENAME", 1, &typeName},
    {"TYPEOFNIL", 0, &typeConstant<0>},
    {"TYPEOFDOUBLE", 0, &typeConstant<1>},
    {"TYPEOFTEXT", 0, &typeConstant<2>},
    {"TYPEOFLOGICAL", 0, &typeConstant<8>},
    {"TYPEOFERROR", 0, &typeConstant<16>},
    {"TYPEOFARRAY", 0, &typeConstant<64>},
    {"TYPEOFSEQUENCE", 0, &typeConstant<64>},
    {"TYPEOFTIME", 0, &typeConstant<128>},
    {"TYPEOFDATE", 0, &typeConstant<1024>},
    {"TYPEOFDATETIME", 0, &typeConstant<2048>},
    {"TYPEOFINTERVAL", 0, &typeConstant<4096>},
    {"TYPEOFINTEGER", 0, &typeConstant<8192>},
    {"TYPEOFINTEGER64", 0, &typeConstant<16384>},
    {"TYPEOFMAP", 0, &typeConstant<32768>},
    {"TYPEOFAGGREGATE", 0, &typeConstant<32768>},
    {"TYPEOFDFP", 0, &typeConstant<65536>},
    {"TYPEOFDECIMAL", 0, &typeConstant<65536>},
};
static_assert(sizeof k_PART1 / sizeof *k_PART1 == GeneralBuiltins::k_PART1_SIZE);

}  // close unnamed namespace
}  // close namespace generalbuiltins_detail

const FunctionRecord *GeneralBuiltins::part1()
{
    return generalbuiltins_detail::k_PART1;
}

void GeneralBuiltins::concatenate(kemd::Datum      *args,
                                  int               count,
                                  kyrma::Allocator *allocator)
{
    kyrma::Allocator *a     = kyrma::DefaultAllocator::orDefault(allocator);
    void             *block = a->allocate(sizeof(std::pmr::string));
    if (!block) {
        throw std::bad_alloc();
    }
    // Never destroyed: it lives as long as the evaluation allocator.
    std::pmr::string *text = new (block) std::pmr::string(a);
    for (int i = 0; i < count; ++i) {
        kemd::Datum operand = args[i];
        if (!ValueUtil::convertToText(&operand, a)) {
            args[0] = operand.type() == kemd::Datum::e_ERROR
                          ? operand
                          : ValueUtil::makeError(Value::e_VALUE);
            using std::pmr::string;
            text->~string();
            a->deallocate(block);
            return;
        }
        text->append(ValueUtil::stringValue(operand));
    }
    args[0] = kemd::Datum::createUdt(text, Value::e_STRING_OBJECT);
}

}  // namespace jatx
