/*
 * Binds each worksheet function number to its name, its argument number and the handler that
 * computes it, in one constant table indexed by function number. Most rows point at handlers from
 * the function libraries; the type constants and the functions not yet built point at small
 * templates defined here. A handler of the second kind knows its own row number, which it uses to
 * find the name for its error. Callers reach the table through two accessors, one for a single
 * checked row and one for the whole array.
 */
#include <ryhzx_functiontable.h>

#include <ryhzx_addfunctions.h>
#include <ryhzx_aggregatefunctions.h>
#include <ryhzx_calendarfunctions.h>
#include <ryhzx_comparefunctions.h>
#include <ryhzx_conditionalfunctions.h>
#include <ryhzx_convertfunctions.h>
#include <ryhzx_error.h>
#include <ryhzx_foldmap.h>
#include <ryhzx_lookupfunctions.h>
#include <ryhzx_mathfunctions.h>
#include <ryhzx_normalfunctions.h>
#include <ryhzx_orderfunctions.h>
#include <ryhzx_regexfunctions.h>
#include <ryhzx_roundfunctions.h>
#include <ryhzx_sequencefunctions.h>
#include <ryhzx_textfunctions.h>
#include <ryhzx_timetextfunctions.h>

#include <ryhzee_runtime.h>

#include <kyrs_assert.h>

namespace ryhzx {
namespace {

// The handler of the type constant functions: the number, whatever the
// arguments.
template <int NUMBER>
int typeConstant(Value *result,
                 const char *,
                 bool,
                 const Value *,
                 unsigned,
                 ryhzee::Runtime *,
                 kyrma::Allocator *)
{
    // The template argument is the whole result, so rows with the same number share one handler:
    // "type_array" and "type_sequence" both yield 64, "type_map" and "type_aggregate" both 32768,
    // and "type_dfp" and "type_decimal" both 65536. A program that compares these results cannot
    // tell the two names of such a pair apart.
    result->setNumber(NUMBER);
    // There is no failing path. The arguments are not even counted here, so surplus ones are
    // ignored rather than reported.
    return 0;
}

// Declared ahead of the table because of a circle: the table needs the address of `pending`,
// `pending` calls this function, and this function reads the table. The call in the template does
// not depend on a type parameter, so the name has to be known before the template is defined. The
// body therefore follows the table.
int raisePending(unsigned         id,
                 Value           *result,
                 bool             details,
                 const Value     *arguments,
                 unsigned         count,
                 ryhzee::Runtime *runtime);

// The handler of entry `ID` until its function is built.
template <unsigned ID>
int pending(Value            *result,
            const char       *,
            bool              details,
            const Value      *arguments,
            unsigned          count,
            ryhzee::Runtime  *runtime,
            kyrma::Allocator *)
{
    // The name the caller passed is dropped and the row number sent on instead. When map calls
    // such a function under the name "coming from map", the error thus still carries the table's
    // name: `pending<97>` reports "date_vector". The template exists because a handler is a plain
    // function pointer with no room for a row number, so the number has to be part of the function
    // itself. To put a finished function in place, only the handler in its row needs to change.
    return raisePending(ID, result, details, arguments, count, runtime);
}

// The position of a row is its function number: lookups index the array and do not search the
// first column, so that column has to repeat the position. A row inserted in the middle would
// shift all later functions and make the `pending` numbers name the wrong rows. More rows than the
// bound do not compile, while a larger bound leaves blank entries at the end. Some names share a
// handler, such as "max" and "maxFold". The "plus" row matters to fold, which recognises that
// handler by its address; a wrapper here would send fold back to calling it for each element.
const FunctionTableEntry k_ENTRIES[FunctionTable::k_NUM_ENTRIES] = {
    {  0, "abs", 1, &MathFunctions::abs},
    {  1, "acos", 1, &MathFunctions::acos},
    {  2, "acosh", 1, &MathFunctions::acosh},
    {  3, "asin", 1, &MathFunctions::asin},
    {  4, "asinh", 1, &MathFunctions::asinh},
    {  5, "atan", 1, &MathFunctions::atan},
    {  6, "atan2", 2, &MathFunctions::atan2},
    {  7, "atanh", 1, &MathFunctions::atanh},
    {  8, "ceiling", 2, &RoundFunctions::ceiling},
    {  9, "combin", 2, &MathFunctions::combin},
    { 10, "cos", 1, &MathFunctions::cos},
    { 11, "cosh", 1, &MathFunctions::cosh},
    { 12, "degrees", 1, &MathFunctions::degrees},
    { 13, "even", 1, &RoundFunctions::even},
    { 14, "exp", 1, &MathFunctions::exp},
    { 15, "fact", 1, &MathFunctions::fact},
    { 16, "factDouble", 1, &MathFunctions::factDouble},
    { 17, "floor", 2, &RoundFunctions::floor},
    { 18, "int", 1, &RoundFunctions::integer},
    { 19, "ln", 1, &MathFunctions::ln},
    { 20, "log", 2, &MathFunctions::log},
    { 21, "log10", 1, &MathFunctions::log10},
    { 22, "max", -2, &MathFunctions::max},
    { 23, "maxFold", -2, &MathFunctions::max},
    { 24, "mod", 2, &RoundFunctions::mod},
    { 25, "odd", 1, &RoundFunctions::odd},
    { 26, "pi", 0, &MathFunctions::pi},
    { 27, "power", 2, &MathFunctions::power},
    { 28, "product", -2, &MathFunctions::product},
    { 29, "quotient", 2, &RoundFunctions::quotient},
    { 30, "radians", 1, &MathFunctions::radians},
    { 31, "sign", 1, &MathFunctions::sign},
    { 32, "sin", 1, &MathFunctions::sin},
    { 33, "sinh", 1, &MathFunctions::sinh},
    { 34, "sqrt", 1, &MathFunctions::sqrt},
    { 35, "sum", -2, &MathFunctions::sum},
    { 36, "sumSq", -2, &MathFunctions::sumSq},
    { 37, "tan", 1, &MathFunctions::tan},
    { 38, "tanh", 1, &MathFunctions::tanh},
    { 39, "nan", 0, &MathFunctions::nan},
    { 40, "head", 1, &SequenceFunctions::head},
    { 41, "tail", 1, &SequenceFunctions::tail},
    { 42, "length", 1, &SequenceFunctions::length},
    { 43, "index", 2, &SequenceFunctions::index},
    { 44, "slice", 3, &SequenceFunctions::slice},
    { 45, "lstrip", 1, &TextFunctions::lstrip},
    { 46, "rstrip", 1, &TextFunctions::rstrip},
    { 47, "strip", 1, &TextFunctions::strip},
    { 48, "not", 1, &CompareFunctions::logicalNot},
    { 49, "plus", -2, &AddFunctions::plus},
    { 50, "minus", 2, &AddFunctions::minus},
    { 51, "multiply", 2, &CompareFunctions::multiply},
    { 52, "multacc", 3, &AggregateFunctions::multacc},
    { 53, "divide", 2, &CompareFunctions::divide},
    { 54, "concatenate", -2, &TextFunctions::concatenate},
    { 55, "equal", 2, &CompareFunctions::equal},
    { 56, "greater", 2, &CompareFunctions::greater},
    { 57, "greaterEqual", 2, &CompareFunctions::greaterEqual},
    { 58, "less", 2, &CompareFunctions::less},
    { 59, "lessEqual", 2, &CompareFunctions::lessEqual},
    { 60, "notEqual", 2, &CompareFunctions::notEqual},
    { 61, "string", 1, &ConvertFunctions::string},
    { 62, "real", 1, &ConvertFunctions::real},
    { 63, "runs", -2, &SequenceFunctions::runs},
    { 64, "flatten", -1, &SequenceFunctions::flatten},
    { 65, "ampersand", 2, &TextFunctions::ampersand},
    { 66, "min", -2, &ConvertFunctions::min},
    { 67, "minFold", -2, &ConvertFunctions::min},
    { 68, "left", 2, &TextFunctions::left},
    { 69, "trim", 1, &TextFunctions::trim},
    { 70, "value", 1, &ConvertFunctions::value},
    { 71, "type", 1, &ConvertFunctions::type},
    { 72, "typename", 1, &ConvertFunctions::typeName},
    { 73, "type_nil", 0, &typeConstant<0>},
    { 74, "type_double", 0, &typeConstant<1>},
    { 75, "type_text", 0, &typeConstant<2>},
    { 76, "type_logical", 0, &typeConstant<8>},
    { 77, "type_error", 0, &typeConstant<16>},
    { 78, "type_array", 0, &typeConstant<64>},
    { 79, "type_sequence", 0, &typeConstant<64>},
    { 80, "type_time", 0, &typeConstant<128>},
    { 81, "type_date", 0, &typeConstant<1024>},
    { 82, "type_datetime", 0, &typeConstant<2048>},
    { 83, "type_interval", 0, &typeConstant<4096>},
    { 84, "type_integer", 0, &typeConstant<8192>},
    { 85, "type_integer64", 0, &typeConstant<16384>},
    { 86, "type_map", 0, &typeConstant<32768>},
    { 87, "type_aggregate", 0, &typeConstant<32768>},
    { 88, "type_dfp", 0, &typeConstant<65536>},
    { 89, "type_decimal", 0, &typeConstant<65536>},
    { 90, "current", 0, &ConvertFunctions::current},
    { 91, "right", 2, &TextFunctions::right},
    { 92, "format", 2, &ConvertFunctions::format},
    { 93, "search", 3, &TextFunctions::search},
    { 94, "proper", 1, &TextFunctions::proper},
    { 95, "upper", 1, &TextFunctions::upper},
    { 96, "lower", 1, &TextFunctions::lower},
    { 97, "date_vector", 1, &pending<97>},
    { 98, "round", 2, &RoundFunctions::round},
    { 99, "hour", 1, &pending<99>},
    {100, "find", 3, &TextFunctions::find},
    {101, "match", -3, &LookupFunctions::match},
    {102, "replace", 4, &TextFunctions::replace},
    {103, "mid", 3, &TextFunctions::mid},
    {104, "chars", 1, &TextFunctions::chars},
    {105, "substitute", -4, &TextFunctions::substitute},
    {106, "rept", 2, &TextFunctions::rept},
    {107, "wcscmp", 2, &TextFunctions::wcscmp},
    {108, "clean", 1, &TextFunctions::clean},
    {109, "dollar", -2, &ConvertFunctions::dollar},
    {110, "char", 1, &TextFunctions::character},
    {111, "code", 1, &TextFunctions::code},
    {112, "exact", 2, &TextFunctions::exact},
    {113, "match_less", 2, &LookupFunctions::matchLess},
    {114, "match_eq", 2, &LookupFunctions::matchEq},
    {115, "match_greater", 2, &LookupFunctions::matchGreater},
    {116, "findin", 2, &LookupFunctions::findin},
    {117, "findinb", 2, &LookupFunctions::findinb},
    {118, "isin", 2, &LookupFunctions::isin},
    {119, "isinb", 2, &LookupFunctions::isinb},
    {120, "choose", -3, &SequenceFunctions::choose},
    {121, "date", 3, &pending<121>},
    {122, "time", -3, &pending<122>},
    {123, "interval", -4, &pending<123>},
    {124, "date_part", 1, &pending<124>},
    {125, "time_part", 1, &pending<125>},
    {126, "epochtime", 1, &pending<126>},
    {127, "datetime_from_ptime", 1, &pending<126>},
    {128, "day", 1, &pending<128>},
    {129, "minute", 1, &pending<129>},
    {130, "month", 1, &pending<130>},
    {131, "second", 1, &pending<131>},
    {132, "year", 1, &pending<132>},
    {133, "weekday", -2, &pending<133>},
    {134, "stdev", 1, &AggregateFunctions::stdev},
    {135, "stdev_worker", -1, &AggregateFunctions::stdevWorker},
    {136, "datevalue", 1, &pending<136>},
    {137, "timevalue", 1, TimeTextFunctions::timeValue},
    {138, "datetimevalue", 1, &pending<138>},
    {139, "time_vector", 1, &pending<139>},
    {140, "adddays", 2, &pending<140>},
    {141, "trunc", -1, &RoundFunctions::trunc},
    {142, "rounddown", 2, &RoundFunctions::rounddown},
    {143, "roundup", 2, &RoundFunctions::roundup},
    {144, "small", 2, &OrderFunctions::small},
    {145, "large", 2, &OrderFunctions::large},
    {146, "median", -1, &OrderFunctions::median},
    {147, "rank", -3, &OrderFunctions::rank},
    {148, "average_worker", -2, &AggregateFunctions::averageWorker},
    {149, "count", -1, &AggregateFunctions::count},
    {150, "count_acc", 2, &AggregateFunctions::countAcc},
    {151, "rand", 0, &MathFunctions::rand},
    {152, "stdevp", 1, &AggregateFunctions::stdevp},
    {153, "error", -1, &ConditionalFunctions::error},
    {154, "datetime", -1, &pending<154>},
    {155, "fixed", -2, &ConvertFunctions::fixed},
    {156, "normdist", -4, &NormalFunctions::normdist},
    {157, "norminv", 3, &NormalFunctions::norminv},
    {158, "normsdist", -2, &NormalFunctions::normsdist},
    {159, "normsinv", 1, &NormalFunctions::normsinv},
    {160, "counta_acc", 2, &AggregateFunctions::countaAcc},
    {161, "isnan", 1, &MathFunctions::isnan},
    {162, "isinf", 1, &MathFunctions::isinf},
    {163, "sumproduct", -1, &OrderFunctions::sumproduct},
    {164, "partialsum", -1, &AggregateFunctions::partialsum},
    {165, "partialsumacc", 2, &AggregateFunctions::partialsumacc},
    {166, "partialprod", -1, &AggregateFunctions::partialprod},
    {167, "partialprodacc", 2, &AggregateFunctions::partialprodacc},
    {168, "fuzzycmp", 4, &ConditionalFunctions::fuzzycmp},
    {169, "fuzzyeq", -2, &ConditionalFunctions::fuzzyeq},
    {170, "fuzzyne", -2, &ConditionalFunctions::fuzzyne},
    {171, "fuzzylt", -2, &ConditionalFunctions::fuzzylt},
    {172, "fuzzyle", -2, &ConditionalFunctions::fuzzyle},
    {173, "fuzzyge", -2, &ConditionalFunctions::fuzzyge},
    {174, "fuzzygt", -2, &ConditionalFunctions::fuzzygt},
    {175, "regexmatch", -3, &RegexFunctions::regexmatch},
    {176, "regexmatchposition", -3, &RegexFunctions::regexmatchposition},
    {177, "regexmatchreplace", -1, &RegexFunctions::regexmatchreplace},
    {178, "regexmatchreplaceall", -1, &RegexFunctions::regexmatchreplaceall},
    {179, "split", 2, &RegexFunctions::split},
    {180, "tuple", -1, &SequenceFunctions::tuple},
    {181, "subscript", 2, &SequenceFunctions::subscript},
    {182, "lshift", 2, &CompareFunctions::leftShift},
    {183, "rshift", 2, &CompareFunctions::rightShift},
    {184, "map_select", 2, &SequenceFunctions::mapSelect},
    {185, "fold", -4, &FoldMap::fold},
    {186, "map", 2, &FoldMap::map},
    {187, "is_nil", 1, &SequenceFunctions::isNil},
    {188, "is_err", 1, &ConditionalFunctions::isErr},
    {189, "doubleequal", 3, &ConditionalFunctions::doubleequal},
    {190, "countif", 2, &ConditionalFunctions::countif},
    {191, "sumif", -3, &ConditionalFunctions::sumif},
    {192, "bitand", 2, &CompareFunctions::bitAnd},
    {193, "bitor", 2, &CompareFunctions::bitOr},
    {194, "join", -2, &TextFunctions::join},
    {195, "addhours", 2, CalendarFunctions::addHours},
    {196, "addmicroseconds", 2, CalendarFunctions::addMicroseconds},
    {197, "addmilliseconds", 2, CalendarFunctions::addMilliseconds},
    {198, "addminutes", 2, CalendarFunctions::addMinutes},
    {199, "addmonths", -1, CalendarFunctions::addMonths},
    {200, "addmonthseom", 2, CalendarFunctions::addMonthsEom},
    {201, "addseconds", 2, CalendarFunctions::addSeconds},
    {202, "addtodate", 2, CalendarFunctions::addToDate},
    {203, "addyears", -1, CalendarFunctions::addYears},
    {204, "addyearseom", 2, CalendarFunctions::addYearsEom},
    {205, "datefromdayofyear", 2, CalendarFunctions::dateFromDayOfYear},
    {206, "dayofweeknum", 1, CalendarFunctions::dayOfWeekNum},
    {207, "dayofweekfull", 1, CalendarFunctions::dayOfWeekFull},
    {208, "dayofweekshort", 1, CalendarFunctions::dayOfWeekShort},
    {209, "dayofyear", 1, CalendarFunctions::dayOfYear},
    {210, "fromiso8601", 1, TimeTextFunctions::fromIso8601},
    {211, "iso8601todate", 1, TimeTextFunctions::iso8601ToDate},
    {212, "iso8601todatetime", 1, TimeTextFunctions::iso8601ToDatetime},
    {213, "iso8601totime", 1, TimeTextFunctions::iso8601ToTime},
    {214, "lastdayofweekinmonth", -1, CalendarFunctions::lastDayOfWeekInMonth},
    {215, "microsecond", 1, CalendarFunctions::microsecond},
    {216, "millisecond", 1, CalendarFunctions::millisecond},
    {217, "nextdayofweek", 2, CalendarFunctions::nextDayOfWeek},
    {218, "nextdayofweekinclusive", 2, CalendarFunctions::nextDayOfWeekInclusive},
    {219, "nthdayofweekinmonth", -1, CalendarFunctions::nthDayOfWeekInMonth},
    {220, "previousdayofweek", 2, CalendarFunctions::previousDayOfWeek},
    {221, "previousdayofweekinclusive", 2, CalendarFunctions::previousDayOfWeekInclusive},
};

// Fails like any other handler, with an error value in the result and a nonzero status, so callers
// need no special case. Map over three elements with such a function stops at the first one,
// leaving the error in element 0; over empty data it succeeds, since the handler is never called.
int raisePending(unsigned         id,
                 Value           *result,
                 bool             details,
                 const Value     *arguments,
                 unsigned         count,
                 ryhzee::Runtime *runtime)
{
    // A null runtime is accepted: the error is then built with a null allocator instead of the
    // runtime's error allocator. The name comes from the row at position `id`, which holds only
    // while rows stay at their numbers. With details off the error has no frame, so neither the
    // name nor "not yet available" can be read from it, and only the error kind and the status
    // remain. With details on, the frame also receives copies of the arguments.
    ErrorUtil::raise(result, runtime ? runtime->errorAllocator() : nullptr,
                     details, arguments, count, k_ENTRIES[id].name,
                     "not yet available");
    // The status has to be nonzero, because fold and map test it, not the result's kind, to decide
    // whether to go on.
    return -1;
}

}  // namespace

// Looks a row up directly by position, at constant cost. The rows written above cover the numbers
// 0 to 221, so `entry(49)` is the row of "plus" and `entry(95)` that of "upper". A name cannot be
// looked up this way; that takes a walk over the array from `entries`.
const FunctionTableEntry &FunctionTable::entry(unsigned id)
{
    // Requires a number below the entry count. The parameter is unsigned, so a negative number
    // converted by the caller arrives as a very large one and fails this same test; no separate
    // lower check is needed.
    KYRS_ASSERT(id < k_NUM_ENTRIES);
    // The reference is to the row in the static table, not to a copy, so it may be kept, and rows
    // may be compared by address.
    return k_ENTRIES[id];
}

// Returns only the address of the first row. The length does not travel with the pointer and there
// is no end marker row, so a loop has to stop at `k_NUM_ENTRIES`. In such a loop the index is the
// function number.
const FunctionTableEntry *FunctionTable::entries()
{
    // The array is constant and lives as long as the program, so the caller has nothing to release
    // and cannot change a row through this pointer.
    return k_ENTRIES;
}

}  // namespace ryhzx
