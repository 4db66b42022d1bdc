// Calls the text and regular-expression records (general built-ins part 2)
// directly with fuzzed subjects, needles, patterns, replacements, counts
// and offsets.  Checks: no crash, hang or leak (under the sanitizers); the
// results keep inside their subjects and agree with plain references:
// find with the library's search, search with a search of the lower-cased
// texts, left, right and mid with substrings, split joined again with the
// original, rept's length, regexmatchposition's window inside the subject
// and regexmatchreplace with that window.  The match limit is lowered so
// that a pattern that backtracks without end costs little.
//
// Input: per call, a byte choosing the record, then per argument a byte of
// kind and the bytes of its value (a text of fragments of patterns and
// bytes, a number, an error, nil or a date); up to 12 calls.

#include <fuzz_input.h>

#include <jatx_arena.h>
#include <jatx_generalbuiltins.h>
#include <jatx_sequence.h>
#include <jatx_value.h>
#include <jatx_valueprint.h>
#include <jatx_valueutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <konpcre_regex.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace fuzz_expr_text {

namespace {

using jatx::Value;
using jatx::ValueUtil;
using kemd::Datum;

// Sizes the arrays of a Call and caps the arguments drawn for a record of open arity. A fixed
// arity is used as it stands, so this must be no smaller than the largest fixed arity in part2().
const int k_MAX_ARGUMENTS = 4;

// Pieces of texts and patterns that the records treat specially.
const char *const k_FRAGMENTS[] = {
    "a", "b", "A", "ab", "$&", "\\", "\\$&", "(", ")", "*", "+", "?", ".",
    "[", "]", "^", "$", "|", "x*", "(a+)+", "\\K", "(?<=", "(?=", "\\b",
    "\xc3\xa9", "\xff", " ", "\t", std::string_view("\0", 1).data(), ",",
    "::", "{2}", "(?i)", "\\d", "-", "=", "\n"};
const int k_NUM_FRAGMENTS = sizeof k_FRAGMENTS / sizeof *k_FRAGMENTS;

// Joins up to eight pieces, so that fragments can combine into whole patterns, such as "(", "a"
// and ")", or stay unbalanced.
std::string fuzzedText(FuzzInput *in)
{
    std::string text;
    const int   pieces = in->takeInRange(0, 8);
    for (int i = 0; i < pieces; ++i) {
        // The range runs two past the last fragment, so two of the choices give raw bytes instead
        // of a table entry.
        const int choice = in->takeInRange(0, k_NUM_FRAGMENTS + 1);
        if (choice < k_NUM_FRAGMENTS) {
            // The NUL fragment is one byte; every other is a C string.
            text += k_FRAGMENTS[choice][0] ? std::string(k_FRAGMENTS[choice])
                                           : std::string(1, '\0');
        }
        else {
            text += in->takeBytes(in->takeInRange(0, 6));
        }
    }
    return text;
}

// Favours the edges of the conversion to int: the largest 32-bit value, the first one past it, one
// below the smallest, a fraction, the infinities and NaN. As in fuzzedText, two choices past the
// table fall through, here to a small whole number that is likely to land inside a subject.
double fuzzedNumber(FuzzInput *in)
{
    static const double k_VALUES[] = {
        0, 1, 2, 3, -1, 2.5, 1e300, -1e300, 2147483647.0, 2147483648.0,
        -2147483649.0, std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()};
    const int n      = int(sizeof k_VALUES / sizeof *k_VALUES);
    const int choice = in->takeInRange(0, n + 1);
    if (choice < n) {
        return k_VALUES[choice];
    }
    return in->takeInRange(-4, 40);
}

// A text (most often), a number, or another kind.
Datum argument(FuzzInput *in, kyrma::Allocator *allocator, std::string *kept)
{
    // Five of the eight choices give a text in one of its two forms, since most reference checks
    // return early unless the leading arguments are texts.
    switch (in->takeInRange(0, 7)) {
      case 0:
      case 1:
      case 2:
      case 3: {
        *kept = fuzzedText(in);
        // The datum gets its own copy in the allocator, while `kept` holds the same bytes for the
        // references to compare with after the call.
        return Datum::copyString(*kept, allocator);
      }
      case 4: {
        // A string object, which the records read through its pointer.
        *kept       = fuzzedText(in);
        void *block = allocator->allocate(sizeof(std::pmr::string));
        // Placement new must not be given a null block, so a failed allocation is turned into an
        // exception first.
        if (!block) {
            throw std::bad_alloc();
        }
        // The string takes its characters from the same allocator as its block. No destructor is
        // run for it here, so both parts stay with the arena.
        return Datum::createUdt(new (block) std::pmr::string(*kept, allocator),
                                Value::e_STRING_OBJECT);
      }
      case 5: return Datum::createDouble(fuzzedNumber(in));
      case 6: return Datum::createInteger(in->takeInRange(-3, 12));
      default:
        switch (in->takeInRange(0, 3)) {
          case 0: return ValueUtil::makeError(in->takeInRange(1, 7));
          case 1: return Datum::createNull();
          case 2: return Datum::createBoolean(in->takeBool());
          default: return Datum::createDateFromSerial(in->takeInRange(1, 3652061));
        }
    }
}

// A call's name, arguments as given, and result.
struct Call {
    std::string_view name;
    int              count;
    // The arguments as they were before the call; the handler writes its result over args[0], so
    // the checks can't read them from there.
    Datum            given[k_MAX_ARGUMENTS];
    // The bytes of the text arguments, at the same index as in `given`; an argument of another
    // kind leaves its entry empty, so test isText() before reading one.
    std::string      texts[k_MAX_ARGUMENTS];
    Datum            result;

    // Testing the index against `count` first makes an omitted optional argument count as neither
    // text nor number.
    bool isText(int i) const { return i < count && ValueUtil::isText(given[i]); }
    bool isNumber(int i) const { return i < count && ValueUtil::isNumber(given[i]); }
    bool allTextAt(std::initializer_list<int> positions) const
    {
        return std::all_of(positions.begin(), positions.end(),
                           [this](int i) { return isText(i); });
    }
    // Cuts toward zero and clamps to the 32-bit range: 2.5 gives 2 and 1e300 gives INT32_MAX. The
    // value must not be NaN, for which both comparisons are false and the conversion to int is
    // undefined.
    int  integer(int i) const
    {
        const double x = ValueUtil::doubleValue(given[i]);
        return x <= INT32_MIN ? INT32_MIN : x >= INT32_MAX ? INT32_MAX : int(x);
    }
    bool isError() const { return result.type() == Datum::e_ERROR; }
    std::string_view resultText() const { return ValueUtil::stringValue(result); }
};

// Changes ASCII letters alone, whatever the locale, and keeps the length, so positions found in
// the lowered text hold for the original too.
std::string lowered(std::string_view text)
{
    std::string result(text);
    for (char &c : result) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return result;
}

// A plain reference of find (or, lower-cased, search): the 1-based
// position, 0 for error 1.
int referenceFind(std::string needle, std::string haystack, int start, bool caseless)
{
    // A start past the last byte counts as an error, so an empty haystack gives 0 even for an
    // empty needle.
    if (start <= 0 || haystack.size() < std::size_t(start)) {
        return 0;
    }
    if (caseless) {
        needle   = lowered(needle);
        haystack = lowered(haystack);
    }
    // For needle "b", haystack "abab" and start 3, the search begins at offset 2, finds offset 3
    // and returns 4.
    const std::size_t at = haystack.find(needle, std::size_t(start) - 1);
    return at == std::string::npos ? 0 : int(at) + 1;
}

void checkSearch(const Call &call)
{
    if (!call.allTextAt({0, 1}) || (call.count > 2 && !call.isNumber(2))) {
        return;
    }
    const double start = call.count > 2 ? ValueUtil::doubleValue(call.given[2]) : 1;
    // NaN has to be settled before integer() is called below.
    if (std::isnan(start)) {
        FUZZ_CHECK(call.isError());
        return;
    }
    // The needle is the first argument and the haystack the second. "search" alone ignores case;
    // "find" and "searchcs" compare the bytes as they are.
    const int expected = referenceFind(call.texts[0], call.texts[1],
                                       call.count > 2 ? call.integer(2) : 1,
                                       call.name == "search");
    if (expected == 0) {
        FUZZ_CHECK(call.isError());
    }
    else {
        FUZZ_CHECK(!call.isError() && call.result.theDouble() == expected);
    }
}

void checkCut(const Call &call)
{
    // The kinds are tested before the values are read as numbers, and NaN is kept away from
    // integer(). The third argument matters to "mid" alone.
    if (!call.isText(0) || !call.isNumber(1) || (call.name == "mid" && !call.isNumber(2))
        || std::isnan(ValueUtil::doubleValue(call.given[1]))
        || (call.name == "mid" && std::isnan(ValueUtil::doubleValue(call.given[2])))) {
        return;
    }
    const std::string &text = call.texts[0];
    const int          n    = call.integer(1);
    if (call.name == "mid") {
        const int count = call.integer(2);
        if (n < 1 || count < 0) {
            FUZZ_CHECK(call.isError());
        }
        else {
            // A start past the end must be caught before substr, which throws for an offset beyond
            // the size. The count needs no such care, as substr shortens it: "abc" from 2 for 5
            // gives "bc", and from 4 gives the empty text.
            FUZZ_CHECK(call.resultText()
                       == (std::size_t(n) > text.size()
                               ? std::string()
                               : text.substr(std::size_t(n) - 1, std::size_t(count))));
        }
        return;
    }
    if (n < 0) {
        FUZZ_CHECK(call.isError());
        return;
    }
    // Without the limit, the subtraction for "right" would wrap when more bytes are asked for than
    // there are. With "abc" and 2, it keeps the text from offset 1, "bc".
    const std::size_t keep = std::min(std::size_t(n), text.size());
    FUZZ_CHECK(call.resultText() == (call.name == "left" ? text.substr(0, keep)
                                                         : text.substr(text.size() - keep)));
}

void checkSplit(const Call &call, kyrma::Allocator *allocator)
{
    if (!call.allTextAt({0, 1})) {
        return;
    }
    // An empty separator must give an error, so the joining below is done with a separator of at
    // least one byte.
    if (call.texts[1].empty()) {
        FUZZ_CHECK(call.isError());
        return;
    }
    // Declared outside the loop because the sequence may be held in it and has to last as long as
    // `pieces` is read.
    std::optional<jatx::DatumArraySequence> storage;
    const jatx::Sequence *pieces = jatx::Sequence::of(call.result, &storage);
    FUZZ_CHECK(pieces && pieces->size() >= 1);
    // The separator goes before each piece but the first, so empty pieces count: "a,b," must come
    // back from "a", "b" and "". An empty subject still needs one piece.
    std::string joined;
    for (int i = 0; i < pieces->size(); ++i) {
        Datum piece;
        pieces->at(&piece, i, allocator);
        FUZZ_CHECK(ValueUtil::isText(piece));
        if (i > 0) {
            joined += call.texts[1];
        }
        joined += ValueUtil::stringValue(piece);
    }
    FUZZ_CHECK(joined == call.texts[0]);
}

// The window regexmatchposition reports, in bytes from 0; false for nil.
bool matchWindow(const Datum &result, kyrma::Allocator *allocator,
                 std::size_t *at, std::size_t *length)
{
    std::optional<jatx::DatumArraySequence> storage;
    const jatx::Sequence *window = jatx::Sequence::of(result, &storage);
    // A result that is no sequence must be nil, for no match, or an error; both return false and
    // leave the outputs unset.
    if (!window) {
        FUZZ_CHECK(result.type() == Datum::e_NIL || result.type() == Datum::e_ERROR);
        return false;
    }
    FUZZ_CHECK(window->size() == 2);
    Datum position, size;
    window->at(&position, 0, allocator);
    window->at(&size, 1, allocator);
    // Checked before the casts, so that taking 1 from the position can't wrap. Position 2 and size
    // 1 become offset 1 and length 1; an empty match has length 0.
    FUZZ_CHECK(position.theDouble() >= 1 && size.theDouble() >= 0);
    *at     = std::size_t(position.theDouble()) - 1;
    *length = std::size_t(size.theDouble());
    return true;
}

// Looks for the exact arity as well as the name, because the same name can stand in the table once
// per number of arguments.
const jatx::FunctionRecord *findRecord(std::string_view name, int arity)
{
    const jatx::FunctionRecord *records = jatx::GeneralBuiltins::part2();
    for (int i = 0; i < jatx::GeneralBuiltins::k_PART2_SIZE; ++i) {
        if (name == records[i].name && arity == records[i].arity) {
            return &records[i];
        }
    }
    return nullptr;
}

// regexmatchposition on the subject, pattern and offset of `call`: true
// with the window of a match.
bool positionOf(const Call &call, bool replacing, kyrma::Allocator *allocator,
                std::size_t *at, std::size_t *length, bool *failed)
{
    // The replacing functions take their replacement as the third argument, which moves the offset
    // to the fourth.
    const int offsetAt = replacing ? 3 : 2;
    // A fresh array, because the handler overwrites its first argument with the result and `call`
    // must stay as it was.
    Datum     args[3]  = {call.given[0], call.given[1],
                          call.count > offsetAt ? call.given[offsetAt]
                                                : Datum::createNull()};
    const int count    = call.count > offsetAt ? 3 : 2;
    // The result of findRecord is used without a test, so part2() must keep regexmatchposition
    // records for both two and three arguments.
    findRecord("regexmatchposition", count)->handler(args, count, allocator);
    *failed = args[0].type() == Datum::e_ERROR;
    return !*failed && matchWindow(args[0], allocator, at, length);
}

// Regular expressions: the window stays in the subject; regexmatch,
// regexmatchreplace and regexmatchreplaceall agree with it.
void checkRegex(const Call &call, kyrma::Allocator *allocator)
{
    if (!call.allTextAt({0, 1})) {
        return;
    }
    const bool         replacing = call.name.starts_with("regexmatchreplace");
    const std::string &subject   = call.texts[0];
    std::size_t        at = 0, length = 0;
    bool               failed;
    const bool         found = positionOf(call, replacing, allocator, &at, &length,
                                          &failed);
    FUZZ_CHECK(!found || at + length <= subject.size());
    // regexmatch must fail exactly when the position call fails, and otherwise be true exactly
    // when there is a window.
    if (call.name == "regexmatch") {
        FUZZ_CHECK(failed == call.isError());
        FUZZ_CHECK(failed || call.result.theBoolean() == found);
        return;
    }
    // regexmatchposition itself ends here, having had its window checked above.
    if (!replacing || !call.isText(2) || failed) {
        return;
    }
    if (call.name == "regexmatchreplace") {
        FUZZ_CHECK(!call.isError());
        std::string expected = subject;
        if (found) {
            std::pmr::string replacement(call.texts[2]);
            // Expands the replacement in place with the matched text. If it then reads "xy", the
            // subject "abc" with a window at 1 of length 1 must become "axyc"; without a match the
            // subject is expected unchanged.
            jatx::GeneralBuiltins::expandReplacement(&replacement,
                                                     std::string_view(subject).substr(at, length));
            expected = subject.substr(0, at) + std::string(replacement)
                       + subject.substr(at + length);
        }
        FUZZ_CHECK(call.resultText() == expected);
        return;
    }
    // regexmatchreplaceall: an offset outside the subject is error 1; no
    // match from the offset leaves the subject as it is.
    const double offset = call.count > 3 ? ValueUtil::doubleValue(call.given[3]) : 0;
    // Written as a negated range so that NaN, which fails both comparisons, lands among the
    // errors. For "abc" the offset 3.5 is still inside, as it is below 4.
    if (!(offset >= 0 && offset < double(subject.size()) + 1)) {
        FUZZ_CHECK(call.isError());
        return;
    }
    FUZZ_CHECK(!call.isError());
    if (!found) {
        FUZZ_CHECK(call.resultText() == subject);
    }
}

bool isBlankByte(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

void checkCase(const Call &call)
{
    if (!call.isText(0)) {
        return;
    }
    const std::string_view text   = call.texts[0];
    // The reference stops at the first NUL: of "ab", NUL, "c" just "ab" is expected back. Without
    // a NUL, find gives npos and min brings it down to the size.
    const std::string_view before = text.substr(0, std::min(text.find('\0'), text.size()));
    const std::string_view result = call.resultText();
    FUZZ_CHECK(result.size() == before.size());
    if (call.name == "lower") {
        FUZZ_CHECK(std::string(result) == lowered(before));
    }
    else {
        // For "upper" and "proper" this proves that nothing but the case of ASCII letters differs,
        // not which case each letter has.
        FUZZ_CHECK(lowered(result) == lowered(before));
    }
}

void checkTrim(const Call &call)
{
    if (!call.isText(0)) {
        return;
    }
    const std::string_view result = call.resultText();
    // The empty result is let through first, since front() and back() need at least one byte.
    FUZZ_CHECK(result.empty() || (!isBlankByte(result.front()) && !isBlankByte(result.back())));
    FUZZ_CHECK(result.find("  ") == std::string_view::npos);
    // Together with the checks above, this leaves single spaces between words as the one kind of
    // blank in a result.
    FUZZ_CHECK(std::none_of(result.begin(), result.end(), [](char c) {
        return c != ' ' && isBlankByte(c);
    }));
}

void checkRepeat(const Call &call)
{
    if (call.isText(0) && call.isNumber(1) && !call.isError()) {
        // A negative count must give the empty text, and has to be raised to 0 before the cast,
        // which would turn it into a huge size. "ab" with 2.5 must give 4 bytes.
        FUZZ_CHECK(call.resultText().size()
                   == call.texts[0].size() * std::size_t(std::max(call.integer(1), 0)));
    }
}

// Runs the general checks on the result of any record first, then those for its name; a name not
// listed gets the general ones alone.
void check(const Call &call, kyrma::Allocator *allocator)
{
    const int type = ValueUtil::effectiveType(call.result);
    FUZZ_CHECK((type >= Datum::e_NIL && type <= Datum::e_DECIMAL64)
               || type == Value::e_STRING_OBJECT || type == Value::e_STATIC_TEXT
               || type == Value::e_SEQUENCE);
    // Neither output is compared: printing and materializing make other code read the result, so
    // that bad memory in it shows up under the sanitizers.
    std::ostringstream out;
    jatx::ValuePrint::print(out, call.result);
    kemd::ManagedDatum kept;
    ValueUtil::materialize(&kept, call.result);
    if (call.isError()) {
        // Only the errors of the arguments, or error 1.
        const int code = call.result.theError().code();
        // An argument error with code 3 may come through as 3, but the same call must not answer
        // with a code that no argument had, other than e_VALUE.
        FUZZ_CHECK(code == Value::e_VALUE
                   || std::any_of(call.given, call.given + call.count, [code](const Datum &d) {
                          return d.type() == Datum::e_ERROR && d.theError().code() == code;
                      }));
    }
    const std::string_view name = call.name;
    if (name == "find" || name == "search" || name == "searchcs") {
        checkSearch(call);
    }
    else if (name == "left" || name == "right" || name == "mid") {
        checkCut(call);
    }
    else if (name == "split") {
        checkSplit(call, allocator);
    }
    else if (name.starts_with("regexmatch")) {
        checkRegex(call, allocator);
    }
    else if ((name == "lower" || name == "upper" || name == "proper") && !call.isError()) {
        checkCase(call);
    }
    else if (name == "trim" && !call.isError()) {
        checkTrim(call);
    }
    else if (name == "rept") {
        checkRepeat(call);
    }
}

}  // close unnamed namespace

// Each turn picks a record, builds its arguments, calls the handler, checks the result and rewinds
// the arena. The rewind has to come last, because the result and the given arguments may point
// into the arena.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Backtracking without end stops early; the results stay those of a
    // reached limit ("no match").
    static const bool s_limited = [] {
        // Set from the initializer of a static, so it happens once, on the first input, before any
        // pattern is run.
        konpcre_RegEx::setDefaultMatchLimit(200000);
        return true;
    }();
    (void)s_limited;
    FuzzInput   in(data, size);
    jatx::Arena arena;
    for (int n = 0; n < 12 && in.remaining() > 0; ++n) {
        const jatx::FunctionRecord &record =
            jatx::GeneralBuiltins::part2()[in.takeInRange(
                0, jatx::GeneralBuiltins::k_PART2_SIZE - 1)];
        Call call;
        call.name  = record.name;
        // A negative arity marks a record that takes a varying number of arguments.
        call.count = record.arity >= 0 ? record.arity : in.takeInRange(0, k_MAX_ARGUMENTS);
        // One slot more than the arguments: the loop below sets the slot after the last to nil, so
        // args[0] exists for the result even in a call without arguments.
        Datum args[k_MAX_ARGUMENTS + 1];
        for (int i = 0; i <= call.count; ++i) {
            args[i] = i < call.count ? argument(&in, &arena, &call.texts[i])
                                     : Datum::createNull();
            if (i < call.count) {
                call.given[i] = args[i];
            }
        }
        // The product is taken in double, where a huge count can't overflow: "a" with 1e300 is
        // skipped, while an empty text with 1e300 gives 0 and runs.
        if (call.name == "rept" && call.isText(0) && call.isNumber(1)
            && double(call.texts[0].size()) * ValueUtil::doubleValue(call.given[1])
                   > 65536) {
            // This passes over the rewind, so the arguments stay in the arena until a later call
            // rewinds it or the function returns.
            continue;  // a size the harness does not want to allocate
        }
        record.handler(args, call.count, &arena);
        call.result = args[0];
        check(call, &arena);
        arena.rewind();
    }
    return 0;
}

}  // namespace fuzz_expr_text
