/*
 * Implements built-in functions of an expression evaluator as handlers that read their arguments
 * from `args` and leave their result in `args[0]`. Three constant tables pair names and argument
 * counts with the handlers: values, errors and type tests; texts and regular expressions;
 * sequences. `GeneralBuiltins` hands out a pointer to each table. Handlers mostly fetch arguments
 * through shared helpers, which on failure put an error into `args[0]`, so that the handler only
 * has to return. As `args[0]` is both the first argument and the result, it is written last, after
 * views and references into the arguments are done with. Nothing is kept between calls; results
 * that need storage take it from the allocator passed in.
 */
#include <jatx_generalbuiltins.h>

#include <jatx_aggregate.h>
#include <jatx_sequence.h>
#include <jatx_subsequenceref.h>
#include <jatx_tuple.h>
#include <jatx_value.h>
#include <jatx_valuecompare.h>
#include <jatx_valueprint.h>
#include <jatx_valueutil.h>

#include <kemb_stringutil.h>
#include <kemd_datum.h>
#include <kemdfp_decimalcore.h>
#include <konpcre_regex.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory_resource>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jatx {
namespace generalbuiltins_detail {
namespace {

using kemd::Datum;

// Wraps the pointer itself, without a copy or an allocator, so `text` must outlive every use of
// the datum: string literals and the names from `ValueUtil::typeName` are passed here. The
// `const_cast` is there only because a user-defined datum holds a non-const pointer.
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
    // `parse` wants somewhere to report its status; with a constant input there is nothing to look
    // at afterwards. The decimal datum is created with the allocator, unlike the double NaN above.
    unsigned flags = 0;
    args[0] = Datum::createDecimal64(kemdfp::DecimalCore::parse("NaN", &flags),
                                     allocator);
}

// ---- compiler support

void tuple(Datum *args, int count, kyrma::Allocator *allocator)
{
    Tuple *result = Tuple::make(count, allocator);
    // The arguments are copied out before `args[0]` is written, since that entry is both the first
    // element and the place of the result. With a count of 0 the loop does nothing and an empty
    // tuple goes into the free entry. Only the datums are copied, not the storage they may point
    // to.
    for (int i = 0; i < count; ++i) {
        result->elements()[i] = args[i];
    }
    args[0] = Tuple::value(result);
}

// Applies the subscript operator: a number selects from a sequence, a text selects from an
// aggregate. An error container wins over an error index, and both are passed on unchanged.
// `container` and `index` are references into the stack, so the answer is built in `result` and
// stored only at the very end.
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
    // The two optionals are declared at this level because `Sequence::of` and `Aggregate::of` can
    // build an adapter inside them; the pointers they return must not be used after the optionals
    // are gone.
    Datum                             result;
    std::optional<DatumArraySequence> array;
    std::optional<DatumMapAggregate>  map;
    const Sequence                   *sequence  = Sequence::of(container, &array);
    const Aggregate                  *aggregate = nullptr;
    if (sequence && index.type() == Datum::e_INTEGER) {
        // The usual index ("row()"): the same test as below without the
        // double, which holds every int exactly.
        const int position = index.theInteger();
        // Positions count from 0. For a sequence of 3 elements, 0 to 2 are read, while 3 and -1
        // give the `e_NA` error rather than `e_VALUE`, which is kept for a wrong kind of container
        // or index.
        if (position >= 0 && position < sequence->size()) {
            sequence->at(&result, position, allocator);
        }
        else {
            result = ValueUtil::makeError(Value::e_NA);
        }
    }
    else if (sequence && ValueUtil::isNumber(index)) {
        // Truncated toward zero; NaN and every value out of range miss.
        const double position = std::trunc(ValueUtil::doubleValue(index));
        // The range is tested while the position is still a double, so the cast to int below only
        // ever sees a value that fits. An index of 2.9 reads element 2, -0.5 truncates to negative
        // zero and reads element 0, and 1e12 misses without being cast.
        if (position >= 0 && position < double(sequence->size())) {
            sequence->at(&result, int(position), allocator);
        }
        else {
            result = ValueUtil::makeError(Value::e_NA);
        }
    }
    else if (ValueUtil::isText(index)
             && (aggregate = Aggregate::of(container, &map))) {
        // Reached only for a text index, since the aggregate is looked up after `isText` has held.
        // A text index on something that is no aggregate, or a number on something that is no
        // sequence, falls to the error below.
        aggregate->get(&result, ValueUtil::stringValue(index), allocator);
    }
    else {
        result = ValueUtil::makeError(Value::e_VALUE);
    }
    args[0] = result;
}

// Reads a named member of an aggregate. Unlike `subscript`, it examines the container completely
// before the name, so a container of the wrong kind gives `e_VALUE` even when the name is itself
// an error.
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
    // The value goes through a local because `aggregate` may still lean on the datum in `args[0]`
    // while `get` runs.
    Datum result;
    aggregate->get(&result, ValueUtil::stringValue(args[1]), allocator);
    args[0] = result;
}

// ---- errors

void makeError(Datum *args, int, kyrma::Allocator *)
{
    // The number is tried first and becomes the error code as it is, with no check here that the
    // code is a named one. Only what is not an exact integer goes on to be read as an error name.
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
    // Relies on the named codes being consecutive from `e_VALUE` to `e_BADNUM`; a code added
    // outside that span would not be found by name. The comparison is byte for byte, so a name in
    // another case counts as unknown and leaves the preset `e_VALUE`.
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
    // The second argument is taken as it stands, without being tested: when it is an error or nil
    // too, that is the result. When the test fails nothing is written, and the first argument is
    // already in the place of the result.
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
    // There is no test for an error argument: an error is handed to the printer like any other
    // value instead of being passed on. The text is copied into the allocator because the stream
    // and `text` end with this call.
    std::ostringstream out;
    PRINT(out, args[0]);
    const std::string text = out.str();
    args[0]                = Datum::copyString(text, allocator);
}

// ---- type tests

template <bool (*TEST)(const Datum &)>
void typeTest(Datum *args, int, kyrma::Allocator *)
{
    // An error argument is not passed on but answered with a boolean, which the error tests built
    // on this template depend on. The test has finished with the argument before its entry is
    // overwritten.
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

// Differs from the tests made with `typeTest` in letting an error through instead of answering
// false. Only a DOUBLE can answer true: the value of DECIMALNAN is a decimal, so it answers false
// here.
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

// Several names can share one handler, as IFERROR and IVL do, so a change to a handler shows under
// each of its names. The handlers index `args` by the argument count stated here without checking
// it, so a wrong count would make them read a stack entry that is not theirs.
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
// `part1` returns a bare pointer that carries no length, so whoever walks the table needs the
// constant from the header. The assertion makes adding or removing an entry fail to compile until
// that constant is changed with it.
static_assert(sizeof k_PART1 / sizeof *k_PART1 == GeneralBuiltins::k_PART1_SIZE);

// ---- part 2: texts and regular expressions

const std::size_t k_MAX_STRING = 2147483647;  // bytes of a STRING datum

// The character classes of the text functions, ASCII only.
bool isBlank(char c)
{
    // The range from tab to carriage return takes in line feed, vertical tab and form feed as
    // well. Written out instead of using `isspace`, it does not depend on the locale and accepts
    // bytes above 127, for which it is false.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isPrintable(char c)
{
    // Bytes above 127 fail whether `char` is signed (negative, below the blank) or unsigned (above
    // the tilde). A character encoded as several UTF-8 bytes therefore fails in each of its bytes.
    return c >= ' ' && c <= '~';
}

bool isWordLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char lowerCase(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

char upperCase(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// A STRING of `text` from `allocator`; a text past the datum's limit is
// the string length error.
Datum makeString(std::string_view text, kyrma::Allocator *allocator)
{
    if (text.size() > k_MAX_STRING) {
        throw std::length_error("jatx: text too long for a string value");
    }
    return Datum::copyString(text, allocator);
}

// A new, empty string object from `allocator`, never destroyed: it lives
// as long as the evaluation allocator.
std::pmr::string *newStringObject(kyrma::Allocator *allocator)
{
    kyrma::Allocator *a     = kyrma::DefaultAllocator::orDefault(allocator);
    void             *block = a->allocate(sizeof(std::pmr::string));
    if (!block) {
        throw std::bad_alloc();
    }
    // The string is given the same allocator for its characters as its own block came from, so
    // releasing that allocator frees both and the missing destructor call loses nothing.
    return new (block) std::pmr::string(a);
}

Datum stringObjectValue(std::pmr::string *text)
{
    return Datum::createUdt(text, Value::e_STRING_OBJECT);
}

// A NUL-terminated copy of `text` up to its first NUL, each byte mapped by
// MAP, as a static text (effective type 102) in `allocator`.
template <class MAP>
Datum mappedText(std::string_view text, MAP map, kyrma::Allocator *allocator)
{
    // `find` gives `npos`, the largest `size_t`, when there is no NUL, and `min` then picks the
    // size. For the four bytes a, b, NUL, c the length is 2 and the c is dropped, as a
    // NUL-terminated text could not show it anyway.
    const std::size_t length = std::min(text.find('\0'), text.size());
    char *copy = static_cast<char *>(
        kyrma::DefaultAllocator::orDefault(allocator)->allocate(length + 1));
    if (!copy) {
        throw std::bad_alloc();
    }
    // `map` gets the source text and an index rather than a single byte, so it can look at
    // neighbouring bytes in their unmapped form; `proper` needs this.
    for (std::size_t i = 0; i < length; ++i) {
        copy[i] = map(text, i);
    }
    copy[length] = '\0';
    return Datum::createUdt(copy, Value::e_STATIC_TEXT);
}

// The text of argument `i`; on failure `args[0]` is its error, or error 1.
// A STRING held inline is read from its argument's place, so the view
// lasts until that place is written.
bool textArgument(Datum *args, int i, std::string_view *text)
{
    // A failure on a later argument overwrites `args[0]`, and with it the place an earlier view
    // may point to. Callers therefore return at once on false and touch none of the views they
    // already have.
    if (!ValueUtil::requireKind(&args[0], args[i], ValueUtil::k_ANY_TEXT)) {
        return false;
    }
    *text = ValueUtil::stringValue(args[i]);
    return true;
}

// Argument `i` as a DOUBLE truncated toward zero into an int, the
// infinities and doubles past the int range at its ends; on failure
// (an error, a value that is not a number, a NaN) `args[0]` is the error.
bool intArgument(Datum *args, int i, int *n, kyrma::Allocator *allocator)
{
    // The conversion rewrites `args[i]` in place, so a text view of the same argument must not be
    // in use any more. The error goes to a local first, since `args[0]` may still be needed while
    // the conversion runs.
    Datum error;
    if (!ValueUtil::toNumber(&error, &args[i], Datum::e_DOUBLE, allocator)) {
        args[0] = error;
        return false;
    }
    const double x = args[i].theDouble();
    // NaN has to go before the clamping below, because every comparison with it is false and it
    // would reach the cast to int, which is undefined for it. The clamping protects the same cast:
    // 2.9 gives 2, -2.9 gives -2 and 1e12 gives `INT_MAX`.
    if (std::isnan(x)) {
        args[0] = ValueUtil::makeError(Value::e_VALUE);
        return false;
    }
    *n = x <= double(INT_MIN) ? INT_MIN
                              : x >= double(INT_MAX) ? INT_MAX : int(x);
    return true;
}

// Argument `i` as an exact 32-bit integer; on failure `args[0]` is the
// error.
bool exactIntArgument(Datum *args, int i, int *n)
{
    return ValueUtil::toInt(&args[0], args[i], n);
}

void valueError(Datum *args)
{
    args[0] = ValueUtil::makeError(Value::e_VALUE);
}

// ---- character functions

void character(Datum *args, int, kyrma::Allocator *allocator)
{
    int n;
    if (!intArgument(args, 0, &n, allocator)) {
        return;
    }
    // The range is that of a single byte without NUL. The number is truncated already, so 65.9
    // gives the same "A" as 65, and 0.5 has become 0 and is refused.
    if (n < 1 || n > 255) {
        valueError(args);
        return;
    }
    // The result is one raw byte, not a Unicode character: 200 gives the byte 0xC8, which on its
    // own is not valid UTF-8.
    const char byte = char(n);
    args[0]         = Datum::copyString(&byte, 1, allocator);
}

void code(Datum *args, int, kyrma::Allocator *)
{
    std::string_view text;
    if (!textArgument(args, 0, &text)) {
        return;
    }
    if (text.empty()) {
        valueError(args);
        return;
    }
    // The cast keeps the result within 0 to 255: where `char` is signed, the byte 0xE9 would
    // otherwise come out as -23 instead of 233. Only the first byte counts, even if it begins a
    // longer UTF-8 sequence.
    args[0] = ValueUtil::makeDouble(static_cast<unsigned char>(text[0]));
}

void clean(Datum *args, int, kyrma::Allocator *allocator)
{
    std::string_view text;
    if (!textArgument(args, 0, &text)) {
        return;
    }
    // A text with nothing to remove is returned as the very datum that came in, sparing the
    // allocation. Otherwise the bytes that fail are dropped with nothing in their place, so a,
    // tab, b becomes "ab".
    if (std::all_of(text.begin(), text.end(), isPrintable)) {
        return;  // the text itself
    }
    std::pmr::string *result = newStringObject(allocator);
    std::copy_if(text.begin(), text.end(), std::back_inserter(*result),
                 isPrintable);
    args[0] = stringObjectValue(result);
}

void exact(Datum *args, int, kyrma::Allocator *)
{
    std::string_view a, b;
    if (!textArgument(args, 0, &a) || !textArgument(args, 1, &b)) {
        return;
    }
    args[0] = Datum::createBoolean(a == b);
}

// ---- searching

template <bool CASELESS>
void find(Datum *args, int count, kyrma::Allocator *allocator)
{
    // Finds the needle (first argument) in the haystack (second) and answers the position as a
    // number counted from 1. Searching starts at the third argument, also counted from 1, when the
    // call has one.
    std::string_view needle, haystack;
    int              start = 1;
    if (!textArgument(args, 0, &needle) || !textArgument(args, 1, &haystack)
        || (count > 2 && !intArgument(args, 2, &start, allocator))) {
        return;
    }
    // Rejects a start behind the last byte, and this comes before the test for an empty needle. An
    // empty haystack thus fails with any start, whatever the needle is, and the subtraction below
    // cannot go wrong.
    if (start <= 0 || haystack.size() < std::size_t(start)) {
        valueError(args);
        return;
    }
    if (needle.empty()) {
        args[0] = ValueUtil::makeDouble(start);
        return;
    }
    const char *end = haystack.data() + haystack.size();
    // `start` becomes an offset from 0 here. With the needle "b", the haystack "abcb" and a start
    // of 3, the search begins at offset 2 and hits offset 3.
    const char *at  = GeneralBuiltins::findBytes(
        haystack.data() + (start - 1), end, needle.data(),
        needle.data() + needle.size(),
        CASELESS ? &GeneralBuiltins::equalBytesCaseless
                 : &GeneralBuiltins::equalBytes);
    // The end pointer can stand for "not found" because the needle is not empty here, and so no
    // match can begin at the end.
    if (at == end) {
        valueError(args);
        return;
    }
    // Counted from the beginning of the haystack, not from the start position: the hit at offset 3
    // in the example above gives 4.
    args[0] = ValueUtil::makeDouble(double(at - haystack.data() + 1));
}

// ---- cutting

// The arguments (text, count) of left, right and rept: a count below 0 is
// error 1.
bool textAndCount(Datum            *args,
                  std::string_view *text,
                  int              *n,
                  kyrma::Allocator *allocator)
{
    if (!textArgument(args, 0, text) || !intArgument(args, 1, n, allocator)) {
        return false;
    }
    if (*n < 0) {
        valueError(args);
        return false;
    }
    return true;
}

template <bool LEFT>
void cut(Datum *args, int, kyrma::Allocator *allocator)
{
    std::string_view text;
    int              n;
    if (!textAndCount(args, &text, &n, allocator)) {
        return;
    }
    // As the count is smaller than the size here, the subtraction for the right-hand cut cannot
    // wrap. "hello" with 2 gives "he" or, from offset 3, "lo". The count is in bytes, so a cut can
    // fall inside a UTF-8 character.
    if (std::size_t(n) < text.size()) {
        args[0] = makeString(LEFT ? text.substr(0, std::size_t(n))
                                  : text.substr(text.size() - std::size_t(n)),
                             allocator);
    }
    // else the text itself
}

void mid(Datum *args, int, kyrma::Allocator *allocator)
{
    std::string_view text;
    int              start, count;
    if (!textArgument(args, 0, &text) || !intArgument(args, 1, &start, allocator)
        || !intArgument(args, 2, &count, allocator)) {
        return;
    }
    if (start < 1 || count < 0) {
        valueError(args);
        return;
    }
    // A start past the end is an empty text, not an error. The test is also needed because
    // `substr` throws when its position lies beyond the size.
    if (std::size_t(start) > text.size()) {
        args[0] = Datum::copyString("", 0, allocator);
        return;
    }
    // `substr` shortens a count that runs over the end, so no sum of start and count is formed
    // that could overflow: "hello" from 4 with a count of 10 gives "lo".
    args[0] = makeString(text.substr(std::size_t(start) - 1, std::size_t(count)),
                         allocator);
}

void repeat(Datum *args, int, kyrma::Allocator *allocator)
{
    std::string_view text;
    int              n;
    if (!textAndCount(args, &text, &n, allocator)) {
        return;
    }
    std::uint64_t size;
    // `textAndCount` has refused a negative count, so the cast to an unsigned type keeps its
    // value. The product is checked because a wrapped size would reserve too little and let the
    // loop grow the string without bound.
    if (__builtin_mul_overflow(std::uint64_t(n), std::uint64_t(text.size()),
                               &size)) {
        throw std::bad_alloc();  // no such size can be had
    }
    std::pmr::string *result = newStringObject(allocator);
    if (size > 0) {  // nothing to repeat: no loop over the count
        result->reserve(size);  // past the maximum: the length error
        for (int i = 0; i < n; ++i) {
            result->append(text);
        }
    }
    // `text` may lie in the entry of the first argument itself, so the entry can be overwritten
    // only now that the last append is done.
    args[0] = stringObjectValue(result);
}

void replace(Datum *args, int, kyrma::Allocator *allocator)
{
    std::string_view old, replacement;
    int              start, count;
    if (!textArgument(args, 0, &old) || !intArgument(args, 1, &start, allocator)
        || !intArgument(args, 2, &count, allocator)
        || !textArgument(args, 3, &replacement)) {
        return;
    }
    if (start < 1 || count < 0) {
        valueError(args);
        return;
    }
    std::pmr::string *result = newStringObject(allocator);
    result->assign(old);
    // A start beyond the end appends the replacement directly, without filling the gap: "abc" with
    // start 10 and "x" gives "abcx".
    if (result->size() < std::size_t(start)) {
        result->append(replacement);
    }
    else {
        // `std::string` shortens a count that reaches past the end. For "abcdef", start 2, count 3
        // and "X", three bytes from offset 1 go and the result is "aXef".
        result->replace(std::size_t(start) - 1, std::size_t(count), replacement);
    }
    args[0] = stringObjectValue(result);
}

void substitute(Datum *args, int count, kyrma::Allocator *allocator)
{
    std::string_view text, old, replacement;
    int              instance = 0;  // 0: every occurrence
    if (!textArgument(args, 0, &text) || !textArgument(args, 1, &old)
        || !textArgument(args, 2, &replacement)
        || (count > 3 && !intArgument(args, 3, &instance, allocator))) {
        return;
    }
    // A given instance must be at least 1, because 0 is used inside this function to mean every
    // occurrence. A caller who passes 0 gets the error and not a replacement of all.
    if (count > 3 && instance < 1) {
        valueError(args);
        return;
    }
    if (old.empty()) {
        return;  // the text itself
    }
    std::pmr::string *result = newStringObject(allocator);
    std::size_t       from   = 0;
    int               seen   = 0;
    // Occurrences are found from left to right and never overlap, as the search resumes behind the
    // one just seen. For "aXbXc" with "X", "-" and instance 2, the first round appends "a" and
    // puts "X" back, the second appends "b" and "-" and stops, and the rest "c" follows the loop:
    // "aXb-c".
    for (std::size_t at; (at = text.find(old, from)) != std::string_view::npos;) {
        result->append(text.substr(from, at - from));
        from = at + old.size();
        ++seen;
        if (instance == 0 || seen == instance) {
            result->append(replacement);
            // Cannot hold when `instance` is 0, since `seen` is at least 1 by now. Leaving early
            // keeps later occurrences as they are, because the tail after the loop is copied
            // unsearched.
            if (seen == instance) {
                break;
            }
        }
        else {
            result->append(old);
        }
    }
    result->append(text.substr(from));
    args[0] = stringObjectValue(result);
}

void split(Datum *args, int, kyrma::Allocator *allocator)
{
    std::string_view text, separator;
    if (!textArgument(args, 0, &text) || !textArgument(args, 1, &separator)) {
        return;
    }
    if (separator.empty()) {
        valueError(args);
        return;
    }
    // A tuple is made with its final size, so the pieces are counted in a first pass and cut in a
    // second. Both passes resume right behind the separator they found and so agree on the number.
    // There is always one piece more than separators: an empty text gives one empty piece.
    int pieces = 1;
    for (std::size_t at = 0;
         (at = text.find(separator, at)) != std::string_view::npos;
         at += separator.size()) {
        ++pieces;
    }
    Tuple      *result = Tuple::make(pieces, allocator);
    std::size_t from   = 0;
    // With "a,b," and a comma there are 3 pieces: "a" ends at 1, "b" ends at 3, and the last one
    // runs from 4 to the size 4 and is empty. The last piece takes the end of the text instead of
    // searching, since no separator is left.
    for (int i = 0; i < pieces; ++i) {
        const std::size_t at = i + 1 < pieces ? text.find(separator, from)
                                              : text.size();
        result->elements()[i] = makeString(text.substr(from, at - from),
                                           allocator);
        from = at + separator.size();
    }
    args[0] = Tuple::value(result);
}

// ---- case and blanks

template <char (*MAP)(char)>
void changeCase(Datum *args, int, kyrma::Allocator *allocator)
{
    std::string_view text;
    if (!textArgument(args, 0, &text)) {
        return;
    }
    args[0] = mappedText(
        text, [](std::string_view t, std::size_t i) { return MAP(t[i]); },
        allocator);
}

void proper(Datum *args, int, kyrma::Allocator *allocator)
{
    std::string_view text;
    if (!textArgument(args, 0, &text)) {
        return;
    }
    args[0] = mappedText(
        text,
        [](std::string_view t, std::size_t i) {
            // A word begins after any byte that is not an ASCII letter, so digits, apostrophes and
            // bytes above 127 start a new one too: "o'neil 2nd" becomes "O'Neil 2Nd". The byte
            // before is read from the source, where its case does not matter.
            const bool first = i == 0 || !isWordLetter(t[i - 1]);
            return first ? upperCase(t[i]) : lowerCase(t[i]);
        },
        allocator);
}

void trim(Datum *args, int, kyrma::Allocator *allocator)
{
    std::string_view text;
    if (!textArgument(args, 0, &text)) {
        return;
    }
    std::pmr::string *result = newStringObject(allocator);
    bool              blank  = false;  // a blank run since the last byte kept
    for (const char c : text) {
        if (isBlank(c)) {
            blank = true;
            continue;
        }
        // A blank run is only remembered when it is met and written when another byte follows,
        // which is why a trailing run never appears; the test for an empty result drops a leading
        // one. Two blanks, a, blank, tab, b, blank come out as "a b".
        if (blank && !result->empty()) {
            result->push_back(' ');
        }
        blank = false;
        result->push_back(c);
    }
    args[0] = stringObjectValue(result);
}

template <bool LEADING, bool TRAILING>
void strip(Datum *args, int, kyrma::Allocator *allocator)
{
    std::string_view text;
    if (!textArgument(args, 0, &text)) {
        return;
    }
    std::size_t begin = 0, end = text.size();
    // The two template flags decide which loops can run. Each loop stops where `begin` and `end`
    // meet, so a text of blanks alone ends as an empty range and not with the ends crossed.
    while (LEADING && begin < end && isBlank(text[begin])) {
        ++begin;
    }
    while (TRAILING && end > begin && isBlank(text[end - 1])) {
        --end;
    }
    std::pmr::string *result = newStringObject(allocator);
    result->assign(text.substr(begin, end - begin));
    args[0] = stringObjectValue(result);
}

// ---- prefix and suffix tests

bool sameBytes(std::string_view a, std::string_view b, bool caseless)
{
    if (!caseless) {
        return a == b;
    }
    // The form of `std::equal` with both ends compares the lengths as well, so texts of different
    // length are unequal and neither is read past its end.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      &GeneralBuiltins::equalBytesCaseless);
}

// startswith, startswithcs (SUFFIX false), endswith, endswithcs: the
// window [start, end) of the subject, 1-based, each end lowered to the
// length + 1.
template <bool SUFFIX, bool CASELESS>
void affix(Datum *args, int count, kyrma::Allocator *)
{
    std::string_view affix, subject;
    if (!textArgument(args, 0, &affix) || !textArgument(args, 1, &subject)) {
        return;
    }
    if (SUFFIX && CASELESS && subject.size() < affix.size()) {
        // Decided before the window is looked at, even a bad one.
        args[0] = Datum::createBoolean(false);
        return;
    }
    // One past the last 1-based position, the largest end that makes sense for the window. The
    // 64-bit type keeps the sums and differences below from overflowing, whatever integers the
    // caller passes.
    const std::int64_t limit = std::int64_t(subject.size()) + 1;
    int                given[2] = {1, 1};  // start, end
    // The table admits at most 4 arguments, so `i - 2` stays within the two entries. A missing
    // start keeps the preset 1; a missing end is replaced by `limit` below instead of its preset.
    for (int i = 2; i < count; ++i) {
        if (!exactIntArgument(args, i, &given[i - 2])) {
            return;
        }
    }
    const std::int64_t start = given[0];
    const std::int64_t end   = count > 3 ? given[1] : limit;
    if (start <= 0 || end <= 0) {
        valueError(args);
        return;
    }
    const std::int64_t first = std::min<std::int64_t>(start, limit);
    const std::int64_t last  = std::min<std::int64_t>(end, limit);
    const std::int64_t width = std::int64_t(affix.size());
    // A window whose end lies before its start has a negative width, raised to 0 here. Such a
    // window is too narrow for any affix with a byte in it, while an empty affix still fits and is
    // found.
    if (std::max<std::int64_t>(last - first, 0) < width) {
        args[0] = Datum::createBoolean(false);
        return;
    }
    // Turns the window into an offset from 0. For the suffix "lo" of "hello" the limit is 6, so
    // the offset is 6 - 1 - 2 = 3; for the prefix "el" with start 2 it is 1. The width test above
    // guarantees that the offset is not negative and lies inside the subject.
    const std::int64_t from = SUFFIX ? last - 1 - width : first - 1;
    args[0] = Datum::createBoolean(sameBytes(
        subject.substr(std::size_t(from), std::size_t(width)), affix, CASELESS));
}

// ---- conversion

void toText(Datum *args, int, kyrma::Allocator *allocator)
{
    if (args[0].type() == Datum::e_ERROR) {
        return;
    }
    // The error for a value with no text form is set here, whatever the failed conversion left
    // behind. Real error arguments never get this far and keep their own code.
    if (!ValueUtil::convertToText(&args[0], allocator)) {
        valueError(args);
    }
}

// ---- regular expressions

// The pattern of one call: compiled anew in UTF-8 mode in the evaluation
// allocator, matched under the process's match limit.
class Pattern {
  public:
    explicit Pattern(kyrma::Allocator *allocator)
    : d_regex(allocator)
    , d_allocator_p(allocator)
    {}

    // Whether `pattern` compiles.
    bool compile(std::string_view pattern)
    {
        // `prepare` takes a NUL-terminated pattern, while a view has no terminator, hence the
        // temporary copy in the evaluation allocator.
        const ValueUtil::CString text(pattern, d_allocator_p);
        return 0 == d_regex.prepare(nullptr, nullptr, text.c_str(),
                                    konpcre_RegEx::k_FLAG_UTF8);
    }

    // Whether the pattern matches `subject` at or after byte `offset`,
    // storing the match's offset and length.  An offset outside the
    // subject or inside a character, a subject that is not UTF-8, the
    // match limit, and a reported match that leaves the subject all count
    // as no match.
    bool match(std::pair<int, int> *found, std::string_view subject, int offset)
    {
        // The size is tested first because the match call takes it as an int; a longer subject
        // would be cut or turn negative in the cast.
        if (subject.size() > k_MAX_STRING
            || 0 != d_regex.match(found, subject.data(), int(subject.size()),
                                  offset)) {
            return false;
        }
        // The callers cut the subject with these numbers without testing them again, so they must
        // lie inside it. Both are known to be non-negative before they are cast, and the sum is
        // formed in `size_t`, where two ints cannot overflow.
        return found->first >= 0 && found->second >= 0
               && std::size_t(found->first) + std::size_t(found->second)
                      <= subject.size();
    }

  private:
    konpcre_RegEx     d_regex;
    kyrma::Allocator *d_allocator_p;
};

// The arguments of the regular-expression functions: subject, pattern,
// the replacement when replacing, and the offset (default 0).
struct RegexArguments {
    // These views point into the arguments' storage, in the case of an inline STRING into the
    // stack entry itself. A body must have finished with them, above all with `subject`, before it
    // writes `args[0]`.
    std::string_view subject;
    std::string_view pattern;
    std::string_view replacement;
    int              offset = 0;
};

// The step run once the arguments are read and the pattern has compiled. It either leaves its
// result in `args[0]` or leaves the entry alone, which makes the subject the result.
typedef void (*RegexBody)(Datum                *args,
                          const RegexArguments &arguments,
                          Pattern              *pattern,
                          kyrma::Allocator     *allocator);

// Reads the arguments (left to right), compiles the pattern and runs
// BODY; on failure `args[0]` is the error.
template <RegexBody BODY, bool REPLACING>
void regexFunction(Datum *args, int count, kyrma::Allocator *allocator)
{
    // The optional offset comes last, behind the replacement if there is one. It counts bytes from
    // 0, unlike the start position of the searching functions, which counts from 1.
    const int      offsetAt = REPLACING ? 3 : 2;
    RegexArguments a;
    if (!textArgument(args, 0, &a.subject) || !textArgument(args, 1, &a.pattern)
        || (REPLACING && !textArgument(args, 2, &a.replacement))
        || (count > offsetAt && !intArgument(args, offsetAt, &a.offset, allocator))) {
        return;
    }
    Pattern pattern(allocator);
    // A pattern that does not compile is an error value, whereas one that compiles but finds
    // nothing is an ordinary outcome left to each body. A bad argument is reported before the
    // pattern is compiled at all.
    if (!pattern.compile(a.pattern)) {
        valueError(args);
        return;
    }
    BODY(args, a, &pattern, allocator);
}

// Appends the replacement, expanded for `matched`, to `*result`.
void appendExpanded(std::pmr::string *result,
                    std::string_view  replacement,
                    std::string_view  matched,
                    kyrma::Allocator *allocator)
{
    // The expansion changes its string in place, so each match starts from a fresh copy of the
    // replacement; otherwise the second match would meet the text of the first instead of the
    // reference.
    std::pmr::string expanded(replacement, allocator);
    GeneralBuiltins::expandReplacement(&expanded, matched);
    result->append(expanded);
}

void regexMatch(Datum                *args,
                const RegexArguments &a,
                Pattern              *pattern,
                kyrma::Allocator     *)
{
    std::pair<int, int> found;
    args[0] = Datum::createBoolean(pattern->match(&found, a.subject, a.offset));
}

void regexMatchPosition(Datum                *args,
                        const RegexArguments &a,
                        Pattern              *pattern,
                        kyrma::Allocator     *allocator)
{
    std::pair<int, int> found;
    if (!pattern->match(&found, a.subject, a.offset)) {
        args[0] = Datum::createNull();
        return;
    }
    // The first element is a position counted from 1, the second a length, both in bytes: a match
    // of 2 bytes at offset 3 gives 4 and 2. To use the position as an offset argument again, 1 has
    // to be taken off.
    Tuple *result          = Tuple::make(2, allocator);
    result->elements()[0] = ValueUtil::makeDouble(found.first + 1.0);
    result->elements()[1] = ValueUtil::makeDouble(found.second);
    args[0]               = Tuple::value(result);
}

void regexMatchReplace(Datum                *args,
                       const RegexArguments &a,
                       Pattern              *pattern,
                       kyrma::Allocator     *allocator)
{
    std::pair<int, int> found;
    if (!pattern->match(&found, a.subject, a.offset)) {
        return;  // the subject itself
    }
    // The result is put together from the part before the match, the expanded replacement and the
    // part behind it. In "foo123bar" a match of the digits is at 3 with length 3, and the
    // replacement "[$&]" gives "foo[123]bar". Bytes before the search offset belong to the first
    // part and are kept.
    const std::size_t at     = std::size_t(found.first);
    const std::size_t length = std::size_t(found.second);
    std::pmr::string  result(a.subject.substr(0, at), allocator);
    appendExpanded(&result, a.replacement, a.subject.substr(at, length),
                   allocator);
    result.append(a.subject.substr(at + length));
    args[0] = makeString(result, allocator);
}

void regexMatchReplaceAll(Datum                *args,
                          const RegexArguments &a,
                          Pattern              *pattern,
                          kyrma::Allocator     *allocator)
{
    const std::string_view subject = a.subject;
    // Only this function reports a bad offset as an error; in the others `Pattern::match` turns it
    // into no match. Here the bytes before the offset are cut off first, and `substr` with an
    // offset out of range would take the wrong part.
    if (a.offset < 0 || std::size_t(a.offset) > subject.size()) {
        valueError(args);  // no part of the subject to start from
        return;
    }
    std::pmr::string result(subject.substr(0, std::size_t(a.offset)), allocator);
    std::size_t      copied = std::size_t(a.offset);  // bytes before: done
    std::size_t      from   = copied;                 // where to search
    // On each turn `result` holds the output for the subject's bytes before `copied`. `from`
    // equals `copied`, or is one more after an empty match, whose following byte is still to be
    // copied. Since `from` grows after an empty match and `copied` after any other, the loop ends.
    for (;;) {
        std::pair<int, int> found;
        // A match that would start before the search position (possible
        // with \K in a lookbehind) counts as none: the loop always moves on.
        if (!pattern->match(&found, subject, int(from))
            || std::size_t(found.first) < from) {
            result.append(subject.substr(copied));
            break;
        }
        const std::size_t at     = std::size_t(found.first);
        const std::size_t length = std::size_t(found.second);
        result.append(subject.substr(copied, at - copied));
        appendExpanded(&result, a.replacement, subject.substr(at, length),
                       allocator);
        // An empty match at the very end leaves nothing to copy and nowhere to search on, so the
        // loop can stop without appending a tail.
        if (length == 0 && at == subject.size()) {
            break;
        }
        copied = at + length;
        // Without the extra byte an empty match would be found again at the same place for ever.
        // For "ab", a pattern matching empty everywhere and "-", the matches at 0, 1 and 2 are
        // each followed by one byte copied on the next turn, giving "-a-b-".
        from   = length == 0 ? copied + 1 : copied;
    }
    args[0] = makeString(result, allocator);
}

// An optional argument is expressed by one entry per permitted count, all with the same handler,
// which looks at `count` to see what it got. A handler with optional arguments therefore needs
// each of its counts listed, or calls of that length find no entry here.
const FunctionRecord k_PART2[] = {
    {"char", 1, &character},
    {"clean", 1, &clean},
    {"code", 1, &code},
    {"concatenate", -1, &GeneralBuiltins::concatenate},
    {"exact", 2, &exact},
    {"find", 2, &find<false>},
    {"find", 3, &find<false>},
    {"search", 2, &find<true>},
    {"search", 3, &find<true>},
    {"searchcs", 2, &find<false>},
    {"searchcs", 3, &find<false>},
    {"left", 2, &cut<true>},
    {"mid", 3, &mid},
    {"right", 2, &cut<false>},
    {"lower", 1, &changeCase<&lowerCase>},
    {"upper", 1, &changeCase<&upperCase>},
    {"rept", 2, &repeat},
    {"proper", 1, &proper},
    {"replace", 4, &replace},
    {"split", 2, &split},
    {"regexmatch", 2, &regexFunction<&regexMatch, false>},
    {"regexmatch", 3, &regexFunction<&regexMatch, false>},
    {"regexmatchposition", 2, &regexFunction<&regexMatchPosition, false>},
    {"regexmatchposition", 3, &regexFunction<&regexMatchPosition, false>},
    {"regexmatchreplace", 3, &regexFunction<&regexMatchReplace, true>},
    {"regexmatchreplace", 4, &regexFunction<&regexMatchReplace, true>},
    {"regexmatchreplaceall", 3, &regexFunction<&regexMatchReplaceAll, true>},
    {"regexmatchreplaceall", 4, &regexFunction<&regexMatchReplaceAll, true>},
    {"substitute", 3, &substitute},
    {"substitute", 4, &substitute},
    {"text", 1, &toText},
    {"string", 1, &toText},
    {"trim", 1, &trim},
    {"strip", 1, &strip<true, true>},
    {"lstrip", 1, &strip<true, false>},
    {"rstrip", 1, &strip<false, true>},
    {"startswith", 2, &affix<false, true>},
    {"startswith", 3, &affix<false, true>},
    {"startswith", 4, &affix<false, true>},
    {"startswithcs", 2, &affix<false, false>},
    {"startswithcs", 3, &affix<false, false>},
    {"startswithcs", 4, &affix<false, false>},
    {"endswith", 2, &affix<true, true>},
    {"endswith", 3, &affix<true, true>},
    {"endswith", 4, &affix<true, true>},
    {"endswithcs", 2, &affix<true, false>},
    {"endswithcs", 3, &affix<true, false>},
    {"endswithcs", 4, &affix<true, false>},
};
static_assert(sizeof k_PART2 / sizeof *k_PART2 == GeneralBuiltins::k_PART2_SIZE);

// ---- part 3: sequences

// The comparison of a function: caseless (`ValueCompare::compare`) or
// exact (`ValueCompare::compareCaseSensitive`).
typedef bool (*Comparison)(bool              *result,
                           const Datum       &a,
                           const Datum       &b,
                           int                relation,
                           kyrma::Allocator  *allocator);

const Comparison k_CASELESS = &ValueCompare::compare;
const Comparison k_EXACT    = &ValueCompare::compareCaseSensitive;

// Whether `comparison` is defined for (a, b) and holds.
bool holds(Comparison comparison, const Datum &a, const Datum &b, int relation,
           kyrma::Allocator *allocator)
{
    // `truth` has no value until the comparison reports success, so the order of the two operands
    // matters. A comparison that is not defined counts as not holding and raises no error, unlike
    // in `scan` and `extremeWalk`.
    bool truth;
    return comparison(&truth, a, b, relation, allocator) && truth;
}

// Argument `i` converted to a sequence (an ARRAY to a view made in
// `allocator`); on failure `args[0]` is its error, or error 1.
bool sequenceArgument(Datum            *args,
                      int               i,
                      const Sequence  **sequence,
                      kyrma::Allocator *allocator)
{
    // The conversion replaces `args[i]` by a sequence datum, and the pointer returned is the one
    // that datum carries, not the address of the stack entry. Overwriting the entry later, as
    // SLICE does with its result, leaves the pointer usable.
    Datum error;
    if (!ValueUtil::toNumber(&error, &args[i], Value::e_SEQUENCE, allocator)) {
        args[0] = error;
        return false;
    }
    *sequence = static_cast<const Sequence *>(args[i].theUdt().data());
    return true;
}

// The element `i` of `sequence`, read with `allocator`.
Datum elementAt(const Sequence &sequence, int i, kyrma::Allocator *allocator)
{
    Datum element;
    sequence.at(&element, i, allocator);
    return element;
}

// The walks with nesting below: an element that is a sequence or an ARRAY
// is walked in turn, to any depth; an error element ends the walk with
// that error in `*error` (false).

// Adds (or, for a PRODUCT, multiplies) the numbers into `*total` and
// counts them; nil is skipped and any other element is error 1.  A nested
// sequence is folded from the neutral value and combined with the total.
bool fold(const Sequence   &sequence,
          bool              product,
          double           *total,
          std::int64_t     *count,
          Datum            *error,
          kyrma::Allocator *allocator)
{
    for (int i = 0, size = sequence.size(); i < size; ++i) {
        const Datum element = elementAt(sequence, i, allocator);
        if (element.type() == Datum::e_ERROR) {
            *error = element;
            return false;
        }
        if (element.type() == Datum::e_NIL) {
            continue;
        }
        double                            value;
        std::optional<DatumArraySequence> storage;
        if (ValueUtil::isNumber(element)) {
            value = ValueUtil::doubleValue(element);
            ++*count;
        }
        else if (const Sequence *nested = Sequence::of(element, &storage)) {
            // Starting from the neutral value makes an empty nested sequence change nothing: 0 for
            // a sum, 1 for a product. `count` is passed through to the nested walk, so numbers are
            // counted at every depth. The sum of 1 and a nested (2, nil, 3) is 1 + 5 = 6 with a
            // count of 3.
            value = product ? 1 : 0;
            if (!fold(*nested, product, &value, count, error, allocator)) {
                return false;
            }
        }
        else {
            *error = ValueUtil::makeError(Value::e_VALUE);
            return false;
        }
        *total = product ? *total * value : *total + value;
    }
    return true;
}

// SUM, PRODUCT and AVERAGE over the arguments as one sequence.
enum class Fold { e_SUM, e_PRODUCT, e_AVERAGE };

template <Fold KIND>
void numericFold(Datum *args, int count, kyrma::Allocator *allocator)
{
    // The arguments are read through `values`, with total and error kept in locals, so `args[0]`
    // is written only once the walk is over. As the arguments form one sequence, a sequence passed
    // as an argument is simply a nested one.
    const Tuple  values(args, count);
    double       total = KIND == Fold::e_PRODUCT ? 1 : 0;
    std::int64_t n     = 0;
    Datum        error;
    if (!fold(values, KIND == Fold::e_PRODUCT, &total, &n, &error, allocator)) {
        args[0] = error;
        return;
    }
    if (KIND != Fold::e_AVERAGE) {
        args[0] = ValueUtil::makeDouble(total);
    }
    else {
        // Without a single number the average is nil, which also avoids dividing 0 by 0; the sum
        // is then 0 and the product 1. The divisor is the count of numbers at all depths: 1 and a
        // nested (2, 3) give 6 / 3 = 2.
        args[0] = n == 0 ? Datum::createNull()
                         : ValueUtil::makeDouble(total / double(n));
    }
}

// Calls `visit` on every element that is not a sequence, walking nested
// sequences in turn; an error element ends the walk with that error.
template <class VISIT>
bool walkLeaves(const Sequence   &sequence,
                Datum            *error,
                kyrma::Allocator *allocator,
                const VISIT      &visit)
{
    // Goes depth first, in order. Unlike `fold` it hands nil elements to `visit`, which must skip
    // them itself if it does not want them. `visit` cannot stop the walk; only an error element
    // does, and what was visited before then is to be discarded.
    for (int i = 0, size = sequence.size(); i < size; ++i) {
        const Datum element = elementAt(sequence, i, allocator);
        std::optional<DatumArraySequence> storage;
        if (element.type() == Datum::e_ERROR) {
            *error = element;
            return false;
        }
        if (const Sequence *nested = Sequence::of(element, &storage)) {
            if (!walkLeaves(*nested, error, allocator, visit)) {
                return false;
            }
        }
        else {
            visit(element);
        }
    }
    return true;
}

template <bool ALL>
void countValues(Datum *args, int count, kyrma::Allocator *allocator)
{
    const Tuple  values(args, count);
    std::int64_t n = 0;
    Datum        error;
    // Numbers (or, with ALL, every element that is not nil).
    if (!walkLeaves(values, &error, allocator, [&n](const Datum &element) {
            // The boolean is added as 0 or 1. For 1, "a", nil and a nested (2), the count of
            // numbers is 2 and the count of values that are not nil is 3.
            n += ALL ? element.type() != Datum::e_NIL : ValueUtil::isNumber(element);
        })) {
        args[0] = error;
        return;
    }
    args[0] = ValueUtil::makeDouble(double(n));
}

// The best candidate so far of MAX or MIN: replaced by a later candidate
// when (best, candidate) is in `relation`.
struct Extreme {
    Comparison comparison;
    // The relation is asked of (best, candidate), so a maximum is replaced when it is less than
    // the candidate. Both relations are strict, so among equal values the earliest stays.
    int        relation;  // less for MAX, greater for MIN
    Datum      best;
    bool       found = false;
};

bool extremeWalk(const Sequence   &sequence,
                 Extreme          *extreme,
                 Datum            *error,
                 kyrma::Allocator *allocator)
{
    for (int i = 0, size = sequence.size(); i < size; ++i) {
        Datum candidate = elementAt(sequence, i, allocator);
        std::optional<DatumArraySequence> storage;
        if (candidate.type() == Datum::e_ERROR) {
            *error = candidate;
            return false;
        }
        if (candidate.type() == Datum::e_NIL) {
            continue;
        }
        if (const Sequence *nested = Sequence::of(candidate, &storage)) {
            // Its own best, nil when it had none, is the candidate.
            Extreme inner{extreme->comparison, extreme->relation, Datum::createNull(), false};
            if (!extremeWalk(*nested, &inner, error, allocator)) {
                return false;
            }
            // A nil that comes from a nested sequence without a best is not skipped as a nil
            // element is: it goes on as a candidate, becoming the best if it is the first or else
            // being compared with the best so far.
            candidate = inner.found ? inner.best : Datum::createNull();
        }
        if (!extreme->found) {
            extreme->best  = candidate;
            extreme->found = true;
            continue;
        }
        bool replace;
        // `replace` may be read only when the comparison is defined. One pair that cannot be
        // compared fails the whole function, so values of unlike kinds give an error instead of an
        // arbitrary winner. The first candidate is taken without any comparison.
        if (!extreme->comparison(&replace, extreme->best, candidate,
                                 extreme->relation, allocator)) {
            *error = ValueUtil::makeError(Value::e_VALUE);
            return false;
        }
        if (replace) {
            extreme->best = candidate;
        }
    }
    return true;
}

template <bool MAXIMUM, bool CASELESS>
void extremeOf(Datum *args, int count, kyrma::Allocator *allocator)
{
    const Tuple values(args, count);
    Extreme     extreme{CASELESS ? k_CASELESS : k_EXACT,
                    MAXIMUM ? ValueCompare::e_LESS : ValueCompare::e_GREATER,
                    Datum::createNull(), false};
    Datum       error;
    if (!extremeWalk(values, &extreme, &error, allocator)) {
        args[0] = error;
        return;
    }
    args[0] = extreme.found ? extreme.best : Datum::createNull();
}

// ---- criteria

bool isSpaceOrTab(char c)
{
    return c == ' ' || c == '\t';
}

// A criterion: the relation that an element must be in with the operand.
struct Criterion {
    // Equality is the preset because `readOperator` stores nothing when the text has no operator,
    // and because values other than text never reach it.
    int   relation = ValueCompare::e_EQUAL;
    Datum operand;
};

// The operator at the start of `text` (two characters at least), its
// relation stored; the number of characters it takes, 0 for none.
std::size_t readOperator(std::string_view text, int *relation)
{
    // A single character is never an operator, so a criterion consisting of just "=" or "<" is a
    // text to compare with.
    if (text.size() < 2) {
        return 0;
    }
    struct Operator {
        const char *text;
        int         relation;
    };
    // The order matters: the first entry that the text starts with wins, so the two-character
    // operators must stand before their one-character beginnings. Otherwise a criterion of "<=5"
    // would be read as less than the operand "=5".
    static const Operator k_OPERATORS[] = {
        {"==", ValueCompare::e_EQUAL},       {"!=", ValueCompare::e_NOT_EQUAL},
        {"<>", ValueCompare::e_NOT_EQUAL},   {"<=", ValueCompare::e_LESS_EQUAL},
        {">=", ValueCompare::e_GREATER_EQUAL}, {"=", ValueCompare::e_EQUAL},
        {"<", ValueCompare::e_LESS},         {">", ValueCompare::e_GREATER}};
    for (const Operator &o : k_OPERATORS) {
        if (text.starts_with(o.text)) {
            *relation = o.relation;
            return std::strlen(o.text);
        }
    }
    return 0;
}

// Reads the criterion of COUNTIF and SUMIF from `value`: text is parsed
// (an optional operator, then the operand: nil, a boolean, a number or
// text), a number, nil or boolean is the operand of equality.  On failure
// `*error` is the value's error, or error 1.
bool readCriterion(Criterion        *criterion,
                   const Datum      &value,
                   Datum            *error,
                   kyrma::Allocator *allocator)
{
    // Decided by the effective type. A value that is neither listed nor a text, a decimal or a
    // date for example, ends in the `e_VALUE` error of the default branch. The listed values
    // become the operand unchanged, with the relation left at equality.
    switch (ValueUtil::effectiveType(value)) {
      case Datum::e_DOUBLE:
      case Datum::e_INTEGER:
      case Datum::e_INTEGER64:
      case Datum::e_NIL:
      case Datum::e_BOOLEAN:
        criterion->operand = value;
        return true;
      case Datum::e_ERROR:
        *error = value;
        return false;
      default:
        if (!ValueUtil::isText(value)) {
            *error = ValueUtil::makeError(Value::e_VALUE);
            return false;
        }
    }
    // Blanks are removed before the operator, behind it and at the end, so " >= 10 " gives the
    // relation greater-or-equal and the operand "10", which the conversion below makes a number.
    // Only spaces and tabs count here, fewer characters than `isBlank` accepts.
    std::string_view text = ValueUtil::stringValue(value);
    while (!text.empty() && isSpaceOrTab(text.front())) {
        text.remove_prefix(1);
    }
    if (const std::size_t taken = readOperator(text, &criterion->relation)) {
        text.remove_prefix(taken);
        while (!text.empty() && isSpaceOrTab(text.front())) {
            text.remove_prefix(1);
        }
    }
    while (!text.empty() && isSpaceOrTab(text.back())) {
        text.remove_suffix(1);
    }
    if (kemb::StringUtil::areEqualCaseless(text, "nil")) {
        criterion->operand = Datum::createNull();
    }
    else if (kemb::StringUtil::areEqualCaseless(text, "true")
             || kemb::StringUtil::areEqualCaseless(text, "false")) {
        // Only the two words can get here, so the length tells them apart: 4 letters for true, 5
        // for false.
        criterion->operand = Datum::createBoolean(text.size() == 4);
    }
    else {
        // The text is stored as the operand first and the conversion is tried on a second datum,
        // so that whatever a failed conversion does to its argument, the text operand stays
        // intact.
        criterion->operand = makeString(text, allocator);
        Datum number       = criterion->operand;
        if (ValueUtil::convertToDouble(&number, allocator)) {
            criterion->operand = number;
        }
    }
    return true;
}

template <bool CASELESS>
void countIf(Datum *args, int count, kyrma::Allocator *allocator)
{
    if (count < 2) {
        // With a count of 0 the entry is a free one holding no argument, so its type may be looked
        // at only after that case is ruled out. A lone error argument is passed on as it is.
        if (count == 0 || args[0].type() != Datum::e_ERROR) {
            valueError(args);
        }
        return;
    }
    Criterion criterion;
    Datum     error;
    if (!readCriterion(&criterion, args[count - 1], &error, allocator)) {
        args[0] = error;
        return;
    }
    // The criterion is the last argument and everything before it is searched as one sequence. The
    // criterion has been read already, so an error in it takes precedence over an error among the
    // values.
    const Tuple      values(args, count - 1);
    const Comparison comparison = CASELESS ? k_CASELESS : k_EXACT;
    // With a BOOLEAN operand only BOOLEAN elements are tested.
    const bool   logical = criterion.operand.type() == Datum::e_BOOLEAN;
    std::int64_t n       = 0;
    if (!walkLeaves(values, &error, allocator, [&](const Datum &element) {
            // An element that cannot be compared with the operand adds 0 instead of failing, so a
            // numeric criterion can run over mixed values. Only an error element ends the count.
            n += (!logical || element.type() == Datum::e_BOOLEAN)
                 && holds(comparison, element, criterion.operand,
                          criterion.relation, allocator);
        })) {
        args[0] = error;
        return;
    }
    args[0] = ValueUtil::makeDouble(double(n));
}

template <bool CASELESS>
void sumIf(Datum *args, int count, kyrma::Allocator *allocator)
{
    const Sequence *range;
    if (!sequenceArgument(args, 0, &range, allocator)) {
        return;
    }
    // Without a third argument the tested values are also the ones added: for 1, 5 and 10 with
    // ">4" the result is 15.
    const Sequence *sums = range;
    if (count > 2 && !sequenceArgument(args, 2, &sums, allocator)) {
        return;
    }
    // One index runs through both sequences, so they must have the same length. The test comes
    // before the criterion is read, so a mismatch is reported even if the criterion is bad.
    if (range->size() != sums->size()) {
        valueError(args);
        return;
    }
    Criterion criterion;
    Datum     error;
    if (!readCriterion(&criterion, args[1], &error, allocator)) {
        args[0] = error;
        return;
    }
    const Comparison comparison = CASELESS ? k_CASELESS : k_EXACT;
    double           total      = 0;
    for (int i = 0, size = range->size(); i < size; ++i) {
        // The value to add first: a bad one fails even where the range
        // does not match.
        const Datum sum = elementAt(*sums, i, allocator);
        // A nil in the values to add drops the whole position, and the element of the range is not
        // even read: an error standing there goes unnoticed.
        if (sum.type() == Datum::e_NIL) {
            continue;
        }
        // Nested sequences are not walked here, unlike in the counting functions and `fold`: a
        // sequence among the values to add is not a number and gives the error.
        if (!ValueUtil::isNumber(sum)) {
            args[0] = sum.type() == Datum::e_ERROR
                          ? sum
                          : ValueUtil::makeError(Value::e_VALUE);
            return;
        }
        const Datum element = elementAt(*range, i, allocator);
        if (element.type() == Datum::e_ERROR) {
            args[0] = element;
            return;
        }
        if (holds(comparison, element, criterion.operand, criterion.relation,
                  allocator)) {
            total += ValueUtil::doubleValue(sum);
        }
    }
    args[0] = ValueUtil::makeDouble(total);
}

// ---- searches

// The outcome of a scan: false with `*error` on an error element or a
// comparison that is not defined; else the index found, -1 for none.
bool scan(const Sequence   &sequence,
          const Datum      &value,
          Comparison        comparison,
          int               relation,
          bool              fromEnd,
          int              *index,
          Datum            *error,
          kyrma::Allocator *allocator)
{
    // Tries the elements one after the other and stops at the first that holds, with no assumption
    // that they are sorted. `k` counts the steps and `i` is the index, so the index reported
    // always counts from the front. From the end with less-or-equal, 5 in (1, 3, 5, 7) rejects 7
    // and stops at index 2.
    const int size = sequence.size();
    for (int k = 0; k < size; ++k) {
        const int   i       = fromEnd ? size - 1 - k : k;
        const Datum element = elementAt(sequence, i, allocator);
        if (element.type() == Datum::e_ERROR) {
            *error = element;
            return false;
        }
        bool truth;
        // FINDIN asks (value, element); MATCH's ordered scans (element,
        // value).
        const bool defined = fromEnd ? comparison(&truth, element, value,
                                                  relation, allocator)
                                     : comparison(&truth, value, element,
                                                  relation, allocator);
        // Elements behind the one found are never compared, so an error or a value of another kind
        // matters only if the scan reaches it before a match.
        if (!defined) {
            *error = ValueUtil::makeError(Value::e_VALUE);
            return false;
        }
        if (truth) {
            *index = i;
            return true;
        }
    }
    *index = -1;
    return true;
}

bool findFirstEqual(const Sequence   &sequence,
                    const Datum      &value,
                    Comparison        comparison,
                    int              *index,
                    Datum            *error,
                    kyrma::Allocator *allocator)
{
    return scan(sequence, value, comparison, ValueCompare::e_EQUAL, false,
                index, error, allocator);
}

// FINDIN (INDEX) and ISIN.
template <bool CASELESS, bool INDEX>
void findIn(Datum *args, int, kyrma::Allocator *allocator)
{
    const Sequence *sequence;
    if (args[0].type() == Datum::e_ERROR
        || !sequenceArgument(args, 1, &sequence, allocator)) {
        return;
    }
    int   index;
    Datum error;
    // `args[0]` still holds the value searched for, because `sequenceArgument` rewrote only the
    // second argument. `index` is set only when the search succeeds in the sense of `scan`, which
    // includes finding nothing.
    if (!findFirstEqual(*sequence, args[0], CASELESS ? k_CASELESS : k_EXACT,
                        &index, &error, allocator)) {
        args[0] = error;
        return;
    }
    // The index counts from 0 and is -1 for none, whereas `match` counts from 1 and answers
    // `e_NA`. For "b" in ("a", "b") this gives 1 and `match` with type 0 gives 2.
    args[0] = INDEX ? ValueUtil::makeDouble(index)
                    : Datum::createBoolean(index >= 0);
}

template <bool CASELESS>
void match(Datum *args, int count, kyrma::Allocator *allocator)
{
    const Sequence *sequence;
    if (args[0].type() == Datum::e_ERROR
        || !sequenceArgument(args, 1, &sequence, allocator)) {
        return;
    }
    // Type 1 is the default, and a given type is truncated before it is compared, so 0.5 asks for
    // an exact match just as 0 does.
    double type = 1;
    if (count > 2) {
        Datum error;
        if (!ValueUtil::toNumber(&error, &args[2], Datum::e_DOUBLE, allocator)) {
            args[0] = error;
            return;
        }
        type = std::trunc(args[2].theDouble());
    }
    const Comparison comparison = CASELESS ? k_CASELESS : k_EXACT;
    int              index      = 0;  // another type: no search, position 1
    Datum            error;
    bool             scanned = true;
    if (type == 0) {
        scanned = findFirstEqual(*sequence, args[0], comparison, &index,
                                 &error, allocator);
    }
    else if (type == 1 || type == -1) {
        // Type 1 takes the last element that is less than or equal to the value, type -1 the last
        // that is greater or equal. In (9, 6, 2) with the value 5 and type -1, 2 is rejected and 6
        // at index 1 is taken, which makes position 2.
        scanned = scan(*sequence, args[0], comparison,
                       type == 1 ? ValueCompare::e_LESS_EQUAL
                                 : ValueCompare::e_GREATER_EQUAL,
                       true, &index, &error, allocator);
    }
    if (!scanned) {
        args[0] = error;
        return;
    }
    args[0] = index < 0 ? ValueUtil::makeError(Value::e_NA)
                        : ValueUtil::makeDouble(index + 1);
}

template <bool CASELESS>
void lookup(Datum *args, int, kyrma::Allocator *allocator)
{
    const Sequence *keys, *results;
    if (args[0].type() == Datum::e_ERROR
        || !sequenceArgument(args, 1, &keys, allocator)
        || !sequenceArgument(args, 2, &results, allocator)) {
        return;
    }
    // The index found in the keys is used on the results without a further test, so equal lengths
    // are what keep it in range.
    if (keys->size() != results->size()) {
        valueError(args);
        return;
    }
    int   index;
    Datum error;
    if (!scan(*keys, args[0], CASELESS ? k_CASELESS : k_EXACT,
              ValueCompare::e_LESS_EQUAL, true, &index, &error, allocator)) {
        args[0] = error;
        return;
    }
    // Answers the result beside the last key that is less than or equal to the value: for 5 with
    // the keys (1, 4, 9), 9 is rejected and 4 taken, so the result at index 1 is returned. That
    // element is not examined, so it may be an error or nil.
    args[0] = index < 0 ? ValueUtil::makeError(Value::e_NA)
                        : elementAt(*results, index, allocator);
}

// ---- reshaping

void collect(const Sequence          &sequence,
             std::int64_t             depth,
             std::pmr::vector<Datum> *out,
             kyrma::Allocator        *allocator)
{
    for (int i = 0, size = sequence.size(); i < size; ++i) {
        const Datum element = elementAt(sequence, i, allocator);
        std::optional<DatumArraySequence> storage;
        // `depth` counts the levels still to be opened, and at 0 a nested sequence is kept as an
        // element: (1, (2, (3))) with depth 1 gives (1, 2, (3)). A negative depth moves away from
        // 0 and so sets no limit. Its 64-bit type leaves room to count down from `INT_MIN`. Error
        // elements are kept like others.
        const Sequence *nested = depth != 0 ? Sequence::of(element, &storage)
                                            : nullptr;
        if (nested) {
            collect(*nested, depth - 1, out, allocator);
        }
        else {
            out->push_back(element);
        }
    }
}

void flatten(Datum *args, int count, kyrma::Allocator *allocator)
{
    const Sequence *sequence;
    int             depth = INT_MAX;
    if (!sequenceArgument(args, 0, &sequence, allocator)
        || (count > 1 && !intArgument(args, 1, &depth, allocator))) {
        return;
    }
    // The number of elements is known only after the walk, while a tuple needs it when it is made,
    // so they are gathered in a vector first. The vector's storage comes from the same allocator
    // as the result.
    std::pmr::vector<Datum> elements(kyrma::DefaultAllocator::orDefault(allocator));
    collect(*sequence, depth, &elements, allocator);
    Tuple *result = Tuple::make(int(elements.size()), allocator);
    std::copy(elements.begin(), elements.end(), result->elements());
    args[0] = Tuple::value(result);
}

bool isSequenceOrArray(const Datum &value)
{
    const int type = ValueUtil::effectiveType(value);
    return type == Datum::e_ARRAY || type == Value::e_SEQUENCE;
}

// HEAD and TAIL: an error stays; what is not a sequence with an element is
// error 4.
template <bool REST>
void headOrTail(Datum *args, int, kyrma::Allocator *allocator)
{
    if (args[0].type() == Datum::e_ERROR) {
        return;
    }
    const Sequence *sequence;
    // The kind is tested before the conversion, so that a value the conversion would accept or
    // reject in its own way gets `e_NA` here. `sequence` is set by the second operand and may be
    // read only in the third. An error that the conversion leaves in `args[0]` is replaced too.
    if (!isSequenceOrArray(args[0])
        || !sequenceArgument(args, 0, &sequence, allocator)
        || sequence->size() == 0) {
        args[0] = ValueUtil::makeError(Value::e_NA);
        return;
    }
    // At least one element is known to exist, so the length of the rest cannot be negative; the
    // tail of a single element is an empty sequence. The rest is made from the sequence's pointer
    // and a range, with no loop copying elements here.
    args[0] = REST ? SubSequenceRef::value(SubSequenceRef::make(
                         sequence, 1, sequence->size() - 1, allocator))
                   : elementAt(*sequence, 0, allocator);
}

void slice(Datum *args, int, kyrma::Allocator *allocator)
{
    const Sequence *sequence;
    if (!sequenceArgument(args, 0, &sequence, allocator)) {
        return;
    }
    double bounds[2];  // start, count, truncated
    for (int i = 1; i <= 2; ++i) {
        Datum error;
        if (!ValueUtil::toNumber(&error, &args[i], Datum::e_DOUBLE, allocator)) {
            args[0] = error;
            return;
        }
        bounds[i - 1] = std::trunc(args[i].theDouble());
    }
    const double start = bounds[0], count = bounds[1];
    // Bounds are truncated already, so -0.5 counts as 0 and is accepted. Negative bounds are
    // `e_VALUE`, while bounds that reach beyond the sequence are `e_NA`.
    if (start < 0 || count < 0) {
        valueError(args);
        return;
    }
    // In doubles, so that no sum wraps; a NaN fails here too.
    if (!(start + count <= double(sequence->size()))) {
        args[0] = ValueUtil::makeError(Value::e_NA);
        return;
    }
    // Both bounds are now between 0 and the size, so the casts are exact. The start counts from 0:
    // of three elements, start 1 and count 2 give the last two, start 2 and count 2 fail, and
    // start 3 with count 0 is an empty sequence.
    args[0] = SubSequenceRef::value(
        SubSequenceRef::make(sequence, int(start), int(count), allocator));
}

void join(Datum *args, int count, kyrma::Allocator *allocator)
{
    const Sequence  *sequence;
    std::string_view separator;
    if (!sequenceArgument(args, 0, &sequence, allocator)
        || (count > 1 && !textArgument(args, 1, &separator))) {
        return;
    }
    std::pmr::string result(kyrma::DefaultAllocator::orDefault(allocator));
    for (int i = 0, size = sequence->size(); i < size; ++i) {
        // The conversion works on this local datum, so the sequence's own elements keep their
        // types. The separator goes before each element but the first: "a", "b" and "c" with "-"
        // give "a-b-c". Without a second argument the separator is a default view of no bytes.
        Datum element = elementAt(*sequence, i, allocator);
        if (!ValueUtil::convertToText(&element, allocator)) {
            valueError(args);  // an error element too
            return;
        }
        if (i > 0) {
            result.append(separator);
        }
        result.append(ValueUtil::stringValue(element));
    }
    args[0] = makeString(result, allocator);
}

// Handlers entered with -1 can be called with no argument at all and must not read `args[0]`
// before they have looked at `count`. Those with a fixed count may rely on it.
const FunctionRecord k_PART3[] = {
    {"AVERAGE", -1, &numericFold<Fold::e_AVERAGE>},
    {"COUNT", -1, &countValues<false>},
    {"COUNTA", -1, &countValues<true>},
    {"COUNTIF", -1, &countIf<true>},
    {"COUNTIFCS", -1, &countIf<false>},
    {"FINDIN", 2, &findIn<true, true>},
    {"FINDINCS", 2, &findIn<false, true>},
    {"FLATTEN", 1, &flatten},
    {"FLATTEN", 2, &flatten},
    {"HEAD", 1, &headOrTail<false>},
    {"ISIN", 2, &findIn<true, false>},
    {"ISINCS", 2, &findIn<false, false>},
    {"JOIN", 1, &join},
    {"JOIN", 2, &join},
    {"LOOKUP", 3, &lookup<true>},
    {"LOOKUPCS", 3, &lookup<false>},
    {"MATCH", 2, &match<true>},
    {"MATCHCS", 2, &match<false>},
    {"MATCH", 3, &match<true>},
    {"MATCHCS", 3, &match<false>},
    {"MAX", -1, &extremeOf<true, true>},
    {"MAXCS", -1, &extremeOf<true, false>},
    {"MIN", -1, &extremeOf<false, true>},
    {"MINCS", -1, &extremeOf<false, false>},
    {"PRODUCT", -1, &numericFold<Fold::e_PRODUCT>},
    {"SLICE", 3, &slice},
    {"SUM", -1, &numericFold<Fold::e_SUM>},
    {"SUMIF", 2, &sumIf<true>},
    {"SUMIF", 3, &sumIf<true>},
    {"SUMIFCS", 3, &sumIf<false>},
    {"TAIL", 1, &headOrTail<true>},
};
static_assert(sizeof k_PART3 / sizeof *k_PART3 == GeneralBuiltins::k_PART3_SIZE);

}  // close unnamed namespace
}  // close namespace generalbuiltins_detail

const FunctionRecord *GeneralBuiltins::part1()
{
    return generalbuiltins_detail::k_PART1;
}

// Recognizes the operator by the address of its handler, not by name, so a function of the same
// name from elsewhere is not mistaken for it. The handler has internal linkage, so other source
// files need this test to compare against it.
bool GeneralBuiltins::isSubscript(HandlerFunction handler)
{
    return handler == &generalbuiltins_detail::subscript;
}

const FunctionRecord *GeneralBuiltins::part2()
{
    return generalbuiltins_detail::k_PART2;
}

const FunctionRecord *GeneralBuiltins::part3()
{
    return generalbuiltins_detail::k_PART3;
}

bool GeneralBuiltins::equalBytesCaseless(char a, char b)
{
    return generalbuiltins_detail::lowerCase(a)
           == generalbuiltins_detail::lowerCase(b);
}

const char *GeneralBuiltins::findBytes(const char   *haystack,
                                       const char   *haystackEnd,
                                       const char   *needle,
                                       const char   *needleEnd,
                                       ByteEquality  equal)
{
    const std::size_t needleLength = std::size_t(needleEnd - needle);
    // Also protects the pointer arithmetic below: with a needle longer than the haystack, `last`
    // would lie before the beginning.
    if (std::size_t(haystackEnd - haystack) < needleLength) {
        return haystackEnd;
    }
    // The comparison function doubles as the selector: passing `equalBytes` itself takes the
    // library search, and any other function goes through the loop. Both ways give the first
    // match, and both find an empty needle at the beginning.
    if (equal == &equalBytes) {
        // The same left-to-right answer, with the library's search.
        const std::string_view text(haystack, std::size_t(haystackEnd - haystack));
        const std::size_t at = text.find(std::string_view(needle, needleLength));
        return at == std::string_view::npos ? haystackEnd : haystack + at;
    }
    // The last place where the whole needle still fits, so the inner loop needs no check against
    // the haystack's end. With 5 bytes and a needle of 2 it is offset 3, and that offset is still
    // tried.
    const char *const last = haystackEnd - needleLength;
    for (const char *at = haystack; at <= last; ++at) {
        std::size_t i = 0;
        while (i < needleLength && equal(at[i], needle[i])) {
            ++i;
        }
        if (i == needleLength) {
            return at;
        }
    }
    return haystackEnd;
}

void GeneralBuiltins::expandReplacement(std::pmr::string *replacement,
                                        std::string_view  matched)
{
    static const std::string_view k_REFERENCE = "$&";
    for (std::size_t at = 0;
         (at = replacement->find(k_REFERENCE, at)) != std::pmr::string::npos;) {
        // A backslash right before the reference switches it off and is removed itself. In "\$&x"
        // the reference is found at 1; after the erasure it begins at 0, and adding 1 to `at`
        // gives 2, just behind it, so it is not found again.
        if (at > 0 && (*replacement)[at - 1] == '\\') {
            replacement->erase(at - 1, 1);  // kept literally
            at += k_REFERENCE.size() - 1;
        }
        else {
            replacement->replace(at, k_REFERENCE.size(), matched);
            // Continues behind the inserted text, so a "$&" that is part of the matched text is
            // not expanded in its turn, which could go on for ever. "a$&b" with "XY" becomes
            // "aXYb" and the search resumes at 3.
            at += matched.size();
        }
    }
}

void GeneralBuiltins::concatenate(kemd::Datum      *args,
                                  int               count,
                                  kyrma::Allocator *allocator)
{
    // The allocator is settled once, so that the string's block is returned on failure to the
    // allocator it was taken from.
    kyrma::Allocator *a    = kyrma::DefaultAllocator::orDefault(allocator);
    std::pmr::string *text = generalbuiltins_detail::newStringObject(a);
    for (int i = 0; i < count; ++i) {
        // Converts a copy of the datum, so the arguments on the stack stay as they are and
        // `args[0]` is not touched before the outcome is known. With no arguments the loop is
        // skipped and the result is an empty text.
        kemd::Datum operand = args[i];
        if (!ValueUtil::convertToText(&operand, a)) {
            args[0] = operand.type() == kemd::Datum::e_ERROR
                          ? operand
                          : ValueUtil::makeError(Value::e_VALUE);
            using std::pmr::string;
            // The unfinished string is given back at once, although elsewhere such objects are
            // left to the allocator. The destructor has to come first, as it returns the
            // characters' buffer, and only then may the block of the object itself go.
            text->~string();
            a->deallocate(text);
            return;
        }
        text->append(ValueUtil::stringValue(operand));
    }
    args[0] = kemd::Datum::createUdt(text, Value::e_STRING_OBJECT);
}

}  // namespace jatx
