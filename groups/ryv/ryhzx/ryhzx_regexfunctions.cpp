/*
 * Matches, replaces and splits worksheet texts. The match handlers read their texts into local
 * holders, then `matchFromOffset` reads the offset and goes on to `RegexUtil::matchCount`, which
 * compiles the pattern afresh and searches once. The replace handlers go through
 * `DatumOperationAdapter` to `replace`, which leaves its result or error in the first datum.
 * Splitting is a plain byte search without a pattern. Much is passed as views, so the holders and
 * datums behind them must outlive the work.
 */
#include <ryhzx_regexfunctions.h>

#include <ryhzx_argumentutil.h>
#include <ryhzx_datumoperationadapter.h>
#include <ryhzx_numberutil.h>
#include <ryhzx_string.h>

#include <ryhzx_runtime.h>

#include <jatx_generalbuiltins.h>
#include <jatx_valueutil.h>

#include <konpcre_regex.h>

#include <kemd_datum.h>

#include <kyrma_defaultallocator.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace ryhzx {
namespace {

// A compiled worksheet pattern; `ok` false when it does not compile.
struct WorksheetPattern {
    // Declared ahead of `ok`, whose initializer calls `prepare` on it: members are built in order
    // of declaration, so swapping the two would use `regex` before it exists.
    konpcre_RegEx regex;
    bool          ok;

    WorksheetPattern(const char *pattern, kyrma::Allocator *allocator)
    : regex(allocator)
    , ok(regex.prepare(nullptr, nullptr, pattern, konpcre_RegEx::k_FLAG_UTF8) == 0)
    {
        regex.setMatchLimit(RegexUtil::k_MATCH_LIMIT);
    }

    // Whether it matches `text` from `offset`; a limit reached or any
    // matching error is no match.
    bool find(std::string_view text, long long offset, int *start, int *length) const
    {
        // The matcher takes `int` lengths and offsets, so a larger text is refused before the
        // casts below. An offset equal to the size passes: "$" still matches "abc" at offset 3,
        // with length 0.
        if (offset < 0 || text.size() > std::size_t(INT_MAX)
            || offset > (long long)text.size()) {
            return false;
        }
        // Byte offset and length of the whole match. `*start` and `*length` are written only after
        // a match, so on false they keep the caller's values.
        std::pair<int, int> whole;
        if (regex.match(&whole, text.data(), int(text.size()), int(offset)) != 0) {
            return false;
        }
        *start  = whole.first;
        *length = whole.second;
        return true;
    }
};

// The text `value` up to its first zero byte.
std::string_view untilZero(std::string_view value)
{
    const std::size_t zero = value.find('\0');
    return zero == std::string_view::npos ? value : value.substr(0, zero);
}

// Reads the datum operation's arguments: three texts and an optional
// numeric offset.  False with the outcome (the argument's error, or error
// 1) in `args[0]`.
bool readReplaceArguments(kemd::Datum      *args,
                          int               count,
                          long long        *offset,
                          kyrma::Allocator *allocator)
{
    static const int k_TEXT = 116;
    kemd::Datum      outcome;
    for (int i = 0; i < 3 && i < count; ++i) {
        if (!jatx::ValueUtil::toNumber(&outcome, &args[i], k_TEXT, allocator)) {
            args[0] = outcome;
            return false;
        }
    }
    *offset = 0;
    // An absent offset stays 0. Callers must supply at least three texts: the loop above stops
    // early with fewer, but `replace` reads `args[1]` and `args[2]` regardless.
    if (count > 3) {
        const kemd::Datum &start = args[3];
        // Tested ahead of the number check, which would turn the argument's own error into error
        // 1.
        if (start.type() == kemd::Datum::e_ERROR) {
            args[0] = start;
            return false;
        }
        if (!jatx::ValueUtil::isNumber(start)) {
            args[0] = jatx::ValueUtil::makeError(1);
            return false;
        }
        // Truncated toward zero; what does not fit in 32 bits is the most
        // negative offset, which leaves the text as it is.
        *offset = start.type() == kemd::Datum::e_INTEGER
                      ? start.theInteger()
                      : NumberUtil::toInt32(jatx::ValueUtil::doubleValue(start));
    }
    return true;
}

typedef std::pmr::string Bytes;

// Appends `replacement` expanded for the match `matched` to `*out`.
void appendReplacement(Bytes            *out,
                       std::string_view  replacement,
                       std::string_view  matched,
                       kyrma::Allocator *allocator)
{
    // `expandReplacement` rewrites its string in place, so every match starts from a new copy of
    // the replacement. What is appended is not scanned again: "$&$&" for the match "a" adds "aa".
    Bytes expanded(replacement, allocator);
    jatx::GeneralBuiltins::expandReplacement(&expanded, matched);
    out->append(expanded);
}

// The replace operations; `all` false replaces the first match only.
void replace(bool all, kemd::Datum *args, int count, kyrma::Allocator *basic)
{
    // The `Bytes` buffers need this: a pmr string may not be built on a null resource.
    kyrma::Allocator *allocator = kyrma::DefaultAllocator::orDefault(basic);
    long long         offset    = 0;
    if (!readReplaceArguments(args, count, &offset, allocator)) {
        return;
    }
    // `text` and `replacement` are views of `args[0]` and `args[2]`. The result goes into
    // `args[0]`, so it is built in `out` and copied first, and the slot is assigned last.
    const std::string_view text        = jatx::ValueUtil::stringValue(args[0]);
    const std::string_view replacement = jatx::ValueUtil::stringValue(args[2]);
    // Copied for its terminating zero, since `prepare` gets no length; a zero byte inside the
    // pattern therefore ends it.
    const Bytes            pattern(jatx::ValueUtil::stringValue(args[1]), allocator);
    const WorksheetPattern compiled(pattern.c_str(), allocator);
    if (!compiled.ok) {
        args[0] = jatx::ValueUtil::makeError(1);
        return;
    }
    Bytes out(allocator);
    int   s = 0;
    int   n = 0;
    if (!all) {
        if (!compiled.find(text, offset, &s, &n)) {
            args[0] = kemd::Datum::copyString(text, allocator);
            return;
        }
        out.append(text.substr(0, std::size_t(s)));
        appendReplacement(&out, replacement, text.substr(std::size_t(s), std::size_t(n)),
                          allocator);
        out.append(text.substr(std::size_t(s) + std::size_t(n)));
        args[0] = kemd::Datum::copyString(out, allocator);
        return;
    }
    // Unlike the single replacement, this path slices at `offset` before it searches. With offset
    // 9 in a text of 3 bytes, the final `text.substr(p)` would throw `std::out_of_range`; a
    // negative offset would become a huge `std::size_t`.
    if (offset < 0 || offset > (long long)text.size()) {
        // No prefix to copy: the text is left as it is.
        args[0] = kemd::Datum::copyString(text, allocator);
        return;
    }
    out.append(text.substr(0, std::size_t(offset)));
    // `p` is the first byte not yet copied, `q` where the next search starts: `p`, or `p + 1`
    // after an empty match. Replacing "x*" by "-" in "abc", the empty matches at 0, 1, 2 and 3 add
    // "-", "a-", "b-" and "c-", giving "-a-b-c-".
    std::size_t p = std::size_t(offset);
    std::size_t q = p;
    while (compiled.find(text, (long long)q, &s, &n)) {
        out.append(text.substr(p, std::size_t(s) - p));
        appendReplacement(&out, replacement, text.substr(std::size_t(s), std::size_t(n)),
                          allocator);
        p = std::size_t(s) + std::size_t(n);
        // An empty match at the end finishes the work. A non-empty match that reaches the end goes
        // round once more: "a*" in "aa" matches both bytes, then the empty rest, so the
        // replacement "-" gives "--".
        if (n == 0 && p == text.size()) {
            args[0] = kemd::Datum::copyString(out, allocator);
            return;
        }
        // An empty match searches on from the next byte, which the next
        // pass copies from `p`.
        q = n == 0 ? p + 1 : p;
    }
    // The tail after the last match. Without a match `p` is still `offset`, so prefix and tail
    // together give back the text.
    out.append(text.substr(p));
    args[0] = kemd::Datum::copyString(out, allocator);
}

// Reads argument `index` as a text; false (and nothing raised) otherwise.
bool readRegexText(std::string_view *out,
                   string           *holder,
                   unsigned          index,
                   const char       *name,
                   const Value      *arguments,
                   unsigned          count,
                   ryhzx::Runtime   *runtime)
{
    // Takes the error of a failed read, so the caller's result stays untouched until the handler
    // raises its own message.
    Value scratch;
    if (!ArgumentUtil::getText(holder, &scratch, index, name, false, arguments, count,
                               runtime)) {
        return false;
    }
    *out = std::string_view(holder->data(), holder->length());
    return true;
}

// The offset of argument 2; false with "regexmatch() 3rd arg should be an
// offset" raised.
bool readOffset(long long *offset, RYHZX_CALL_PARAMETERS)
{
    // The offset comes from an unsigned 32-bit conversion and so is never negative; one past the
    // text is left to `find`, which reports no match. regexmatchposition shares this path and its
    // message.
    double number = 0;
    Value  scratch;
    if (!ArgumentUtil::getNumber(&number, &scratch, 2, name, false, arguments, count,
                                 runtime)) {
        HandlerUtil::raise(result, name, details, arguments, count, runtime,
                           "regexmatch() 3rd arg should be an offset");
        return false;
    }
    *offset = NumberUtil::toUint32(number);
    return true;
}

const char k_PREPARING[] = "match() failed while preparing";

// `RegexUtil::matchCount` with `pattern` copied into a terminated buffer:
// a text need not end where its bytes do.
int matchTerminated(std::string_view  text,
                    std::string_view  pattern,
                    long long         offset,
                    int              *start,
                    int              *length,
                    kyrma::Allocator *allocator)
{
    const Bytes terminated(pattern, kyrma::DefaultAllocator::orDefault(allocator));
    return RegexUtil::matchCount(text, terminated.c_str(), offset, start, length,
                                 allocator);
}

// Matches `pattern` in `text` from the offset of the optional argument 2:
// the count `matchTerminated` gives (0: no match) with the match's start
// and length in `*start` and `*length`, or -1 with the error in `*result`.
int matchFromOffset(int             *start,
                    int             *length,
                    std::string_view text,
                    std::string_view pattern,
                    RYHZX_CALL_PARAMETERS,
                    kyrma::Allocator *temporary)
{
    long long offset = 0;
    // Read only for a count of exactly 3: regexmatchposition sets no upper bound, and with four
    // arguments the offset stays 0. A wrong offset is raised before the pattern is compiled, so
    // its message comes ahead of that for a bad pattern.
    if (count == 3
        && !readOffset(&offset, result, name, details, arguments, count, runtime)) {
        return -1;
    }
    const int r = matchTerminated(text, pattern, offset, start, length, temporary);
    if (r < 0) {
        return HandlerUtil::raise(result, name, details, arguments, count, runtime,
                                  k_PREPARING);
    }
    return r;
}

}  // namespace

int RegexUtil::matchCount(std::string_view  text,
                          const char       *pattern,
                          long long         offset,
                          int              *start,
                          int              *length,
                          kyrma::Allocator *allocator)
{
    const WorksheetPattern compiled(pattern, allocator);
    if (!compiled.ok) {
        return -1;
    }
    if (!compiled.find(text, offset, start, length)) {
        return 0;
    }
    // Counts the groups in the pattern, not those that took part: "(a)|(b)" on "a" gives 3. The
    // added 1 keeps a match without groups apart from 0, no match.
    return compiled.regex.numSubpatterns() + 1;
}

// Reduces the group count of `matchCount` to 1. The pattern is copied to get a terminating zero,
// which a datum's string does not promise.
int RegexUtil::findFirst(const kemd::Datum &pattern,
                         const kemd::Datum &text,
                         long long          offset,
                         int               *start,
                         int               *length,
                         kyrma::Allocator  *allocator)
{
    const Bytes terminated(jatx::ValueUtil::stringValue(pattern),
                           kyrma::DefaultAllocator::orDefault(allocator));
    const int r = matchCount(jatx::ValueUtil::stringValue(text), terminated.c_str(),
                             offset, start, length, allocator);
    return r > 0 ? 1 : r;
}

// Fixes `all`, which gives the three-parameter function that the handler below hands to
// `DatumOperationAdapter::choice` as a template argument.
void RegexUtil::replaceFirst(kemd::Datum *args, int count, kyrma::Allocator *allocator)
{
    replace(false, args, count, allocator);
}

void RegexUtil::replaceAll(kemd::Datum *args, int count, kyrma::Allocator *allocator)
{
    replace(true, args, count, allocator);
}

RYHZX_HANDLER(RegexFunctions, regexmatch)
{
    std::string_view text, pattern;
    string           textHolder, patternHolder;
    // The count is tested first, so no read asks for an argument that is not there. A wrong count
    // and an argument that is not a text end in the same message.
    if (count < 2 || count > 3
        || !readRegexText(&text, &textHolder, 0, name, arguments, count, runtime)
        || !readRegexText(&pattern, &patternHolder, 1, name, arguments, count, runtime)) {
        return HandlerUtil::raise(result, name, details, arguments, count, runtime,
                                  "regexmatch() accepts 2 or 3 arguments");
    }
    int       s = 0, n = 0;
    const int r = matchFromOffset(&s, &n, text, pattern, result, name, details,
                                  arguments, count, runtime, temporary);
    if (r < 0) {
        return -1;
    }
    result->setNumber(r);
    return 0;
}

RYHZX_HANDLER(RegexFunctions, regexmatchposition)
{
    std::string_view text, pattern;
    string           textHolder, patternHolder;
    if (count < 2 || !readRegexText(&text, &textHolder, 0, name, arguments, count, runtime)
        || !readRegexText(&pattern, &patternHolder, 1, name, arguments, count, runtime)) {
        return HandlerUtil::raise(result, name, details, arguments, count, runtime,
                                  "regexmatch() accepts 2 strings as arguments");
    }
    int       s = 0, n = 0;
    const int r = matchFromOffset(&s, &n, text, pattern, result, name, details,
                                  arguments, count, runtime, temporary);
    if (r < 0) {
        return -1;
    }
    // Nil keeps a miss apart from an empty match: "x*" on "abc" gives [1, 0].
    if (r == 0) {
        result->reset();
        return 0;
    }
    std::shared_ptr<ValueVector> position = std::allocate_shared<ValueVector>(
        std::pmr::polymorphic_allocator<ValueVector>(runtime->allocatorFor("primChars")));
    // Positions are 1-based although offsets are 0-based: "bc" in "abcbc" from offset 2 is found
    // at byte 3 and gives [4, 2].
    position->resize(2);
    (*position)[0].setNumber(s + 1);
    (*position)[1].setNumber(n);
    result->setSequence(std::move(position));
    return 0;
}

// The same operation is listed for 3 and for 4 arguments, as `replace` learns from `count` whether
// there is an offset.
RYHZX_HANDLER(RegexFunctions, regexmatchreplace)
{
    return DatumOperationAdapter::choice<&RegexUtil::replaceFirst, 3,
                                         &RegexUtil::replaceFirst, 4>(
        result, name, details, arguments, count, runtime, temporary);
}

RYHZX_HANDLER(RegexFunctions, regexmatchreplaceall)
{
    return DatumOperationAdapter::choice<&RegexUtil::replaceAll, 3,
                                         &RegexUtil::replaceAll, 4>(
        result, name, details, arguments, count, runtime, temporary);
}

RYHZX_HANDLER(RegexFunctions, split)
{
    std::string_view text, delimiter;
    string           textHolder, delimiterHolder;
    if (count != 2 || !readRegexText(&text, &textHolder, 0, name, arguments, count, runtime)
        || !readRegexText(&delimiter, &delimiterHolder, 1, name, arguments, count, runtime)) {
        return HandlerUtil::raise(result, name, details, arguments, count, runtime,
                                  "split() accepts 2 strings as arguments");
    }
    // Both are cut before the test for an empty delimiter, so one that starts with a zero byte is
    // refused as well.
    text      = untilZero(text);
    delimiter = untilZero(delimiter);
    // The loop below steps over a hit by the delimiter's size and relies on that being at least 1
    // to move on.
    if (delimiter.empty()) {
        return HandlerUtil::raise(result, name, details, arguments, count, runtime,
                                  "split() 'delimiter' argument cannot be an empty string");
    }
    std::shared_ptr<ValueVector> fields = std::allocate_shared<ValueVector>(
        std::pmr::polymorphic_allocator<ValueVector>(runtime->allocatorFor("primSplit")));
    const auto addField = [&](const char *begin, const char *end) {
        Value field;
        field.setText(runtime->createString(begin, std::size_t(end - begin)));
        fields->push_back(std::move(field));
    };
    // An empty text has no fields at all, whereas a text without the delimiter is one field.
    if (!text.empty()) {
        const char *at  = text.data();
        const char *end = text.data() + text.size();
        for (;;) {
            const char *found = jatx::GeneralBuiltins::findBytes(
                at, end, delimiter.data(), delimiter.data() + delimiter.size(),
                &jatx::GeneralBuiltins::equalBytes);
            // `findBytes` gives `end` when there is no further hit, and the rest becomes the last
            // field. After a trailing delimiter that rest is empty: "a," gives "a" and "".
            if (found == end) {
                addField(at, end);
                break;
            }
            addField(at, found);
            // Searching resumes behind the whole delimiter, so "a::b:::c" split at "::" gives "a",
            // "b" and ":c".
            at = found + delimiter.size();
        }
    }
    result->setSequence(std::move(fields));
    return 0;
}

}  // namespace ryhzx
