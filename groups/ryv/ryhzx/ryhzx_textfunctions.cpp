/*
 * Implements the worksheet text functions as handlers that check their arguments, work on views of
 * the argument bytes and leave either a new value or an error in `result`. `readText` supplies
 * most argument views, results made of several pieces grow in a scratch string from the
 * `temporary` allocator, and `putText` turns the final bytes into a text of the runtime. Positions
 * start at 1 and count bytes, and case changes touch ASCII letters only. Some functions cut their
 * texts at the first zero byte, while others keep such bytes.
 */
#include <ryhzx_textfunctions.h>

#include <ryhzx_argumentutil.h>
#include <ryhzx_convertfunctions.h>
#include <ryhzx_error.h>
#include <ryhzx_numberutil.h>
#include <ryhzx_range.h>
#include <ryhzx_string.h>

#include <ryhzx_runtime.h>
#include <ryhzx_stringutil.h>

#include <kyrma_defaultallocator.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace ryhzx {
namespace {

typedef std::string_view View;

// Callers pass views of stack buffers and scratch strings that end with the handler, so the value
// needs its own copy of the bytes.
void putText(Value *result, ryhzx::Runtime *runtime, View text)
{
    result->setText(runtime->createString(text.data(), text.size()));
}

// `text` up to its first NUL.
View untilNul(View text)
{
    const std::size_t nul = text.find('\0');
    return nul == View::npos ? text : text.substr(0, nul);
}

// The range covers bytes 9 to 13, so vertical tab and form feed count as blank here but not in
// `isTrimBlank`.
bool isStripBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isTrimBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
// The ASCII cases lie 32 apart: 'a' is 97 and 'A' is 65. Bytes from 128 on pass unchanged, which
// keeps multi-byte characters whole.
char toUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }
char toLower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }
// Folding to upper case first lets one range test serve both cases.
bool isLetter(char c) { return toUpper(c) >= 'A' && toUpper(c) <= 'Z'; }

// Raises "Argument to <name> is not of the <tail>" with the arguments.
int raiseKind(RYHZX_CALL_PARAMETERS, const char *tail)
{
    std::string message;
    // The message is put together only when details are wanted; otherwise an empty one is passed
    // on.
    if (details) {
        message = "Argument to ";
        message += HandlerUtil::nameOf(name);
        message += " is not of the ";
        message += tail;
    }
    return HandlerUtil::raise(result, name, details, arguments, count,
                              runtime, message);
}

// Bit values, so that `strip` can ask for both sides at once with 1 | 2 = 3.
enum StripSide { e_FRONT = 1, e_BACK = 2 };

int stripText(int sides, RYHZX_CALL_PARAMETERS)
{
    // The count is tested first, so that argument 0 is not read when there is none.
    if (count == 0 || arguments[0].kind() != Value::e_TEXT) {
        return raiseKind(result, name, details, arguments, count, runtime,
                         "expected type (string)");
    }
    // Both loops only narrow this view, and nothing is copied until `putText`. A text of blanks
    // alone is already empty when the second loop starts.
    View text = arguments[0].textView();
    if (sides & e_FRONT) {
        while (!text.empty() && isStripBlank(text.front())) {
            text.remove_prefix(1);
        }
    }
    if (sides & e_BACK) {
        while (!text.empty() && isStripBlank(text.back())) {
            text.remove_suffix(1);
        }
    }
    putText(result, runtime, text);
    return 0;
}

// Reads argument 0 as a text into `*text` (the view stays valid while the
// arguments live).
bool readText(View            *text,
              Value           *result,
              unsigned         index,
              const char      *name,
              bool             details,
              const Value     *arguments,
              unsigned         count,
              ryhzx::Runtime *runtime)
{
    // Needed only for the check by `getText`. The view handed out is taken from the argument
    // itself, because this holder ends on return.
    ryhzx::string shared;
    if (!ArgumentUtil::getText(&shared, result, index, name, details,
                               arguments, count, runtime)) {
        return false;
    }
    *text = arguments[index].textView();
    return true;
}

// Maps every byte of the text argument with `map`.
template <class MAP>
int mapText(MAP map, RYHZX_CALL_PARAMETERS, kyrma::Allocator *temporary)
{
    View text;
    if (!readText(&text, result, 0, name, details, arguments, count, runtime)) {
        return -1;
    }
    // The map writes into a copy, since the argument's bytes may be shared with other values.
    std::pmr::string out(text, kyrma::DefaultAllocator::orDefault(temporary));
    // Carried from byte to byte, so that a map can depend on what came before; `proper` uses it,
    // `upper` and `lower` ignore it.
    bool             seenLetter = false;
    for (char &c : out) {
        c = map(c, &seenLetter);
    }
    putText(result, runtime, out);
    return 0;
}

// "left" and "right": the count, then the text or number text.
int cut(bool fromLeft, RYHZX_CALL_PARAMETERS)
{
    // A missing or non-numeric count becomes -1, so the single test below rejects it together with
    // negative counts. Passing that test also proves that argument 0 exists.
    const std::int32_t n =
        count >= 2 && arguments[1].kind() == Value::e_NUMBER
            ? NumberUtil::toInt32(arguments[1].number())
            : -1;
    if (n < 0) {
        return HandlerUtil::raise(result, name, details, arguments, count,
                                  runtime,
                                  "non-negative number of characters needed");
    }
    // Declared outside the branches because `text` may point into it until `putText` has run.
    char buffer[ryhzx::StringUtil::k_MAX_NUMBER_TEXT];
    // Stays empty when argument 0 is neither a text nor a number, which makes the result empty as
    // well.
    View text;
    if (arguments[0].kind() == Value::e_TEXT) {
        text = arguments[0].textView();
    }
    else if (arguments[0].kind() == Value::e_NUMBER) {
        text = View(buffer, ryhzx::StringUtil::formatNumber(
                                buffer, arguments[0].number()));
    }
    // Limiting the count to the size keeps the subtraction for the right side from wrapping. With
    // "hello", a count of 2 gives "he" or "lo", and a count of 9 gives the whole text.
    const std::size_t take = std::size_t(n) < text.size() ? std::size_t(n)
                                                          : text.size();
    putText(result, runtime,
            fromLeft ? text.substr(0, take) : text.substr(text.size() - take));
    return 0;
}

// The 1-based position of `pattern` in `within` at or after position
// `start`, or 0; `blind` compares ASCII letters without case.
std::size_t findFrom(View pattern, View within, std::size_t start, bool blind)
{
    // `start` must be at least 1, or the subtraction wraps; `searchText` sees to that.
    for (std::size_t p = start - 1; p < within.size(); ++p) {
        // Once the rest is shorter than the pattern, no later position can fit either. In a text
        // of 5 bytes, a pattern of 3 gives up at p = 3, where 2 bytes remain.
        if (within.size() - p < pattern.size()) {
            return 0;
        }
        std::size_t i = 0;
        while (i < pattern.size()
               && (blind ? toLower(within[p + i]) == toLower(pattern[i])
                         : within[p + i] == pattern[i])) {
            ++i;
        }
        if (i == pattern.size()) {
            return p + 1;
        }
    }
    return 0;
}

int searchText(bool blind, RYHZX_CALL_PARAMETERS)
{
    View   pattern;
    View   within;
    double start;
    if (!readText(&pattern, result, 0, name, details, arguments, count, runtime)
        || !readText(&within, result, 1, name, details, arguments, count,
                     runtime)
        || !ArgumentUtil::getNumber(&start, result, 2, name, details,
                                    arguments, count, runtime)) {
        return -1;
    }
    const std::int32_t h = NumberUtil::toInt32(start);
    // A start of 0 is accepted and means 1; any other start must lie within the text. An empty
    // `within` therefore admits only 0.
    if (h != 0 && (h < 0 || std::size_t(h) > within.size())) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      "search(): bad index");
    }
    const std::size_t m = h == 0 ? 1 : std::size_t(h);
    // An empty pattern is answered without a search, with the position after the start: start 1 in
    // "abc" gives 2. If `within` is empty too, m = 1 exceeds its size, and the search below
    // reports that nothing was found.
    if (pattern.empty() && m <= within.size()) {
        result->setNumber(double(m + 1));
        return 0;
    }
    const std::size_t position = findFrom(pattern, within, m, blind);
    if (position == 0) {
        std::string message;
        if (details) {
            message = "search(): pattern not found: ";
            message.append(pattern);
        }
        return HandlerUtil::raiseBare(result, name, details, runtime, message);
    }
    result->setNumber(double(position));
    return 0;
}

int compareTextArguments(Value           *result,
                 int             *order,
                 const char      *name,
                 bool             details,
                 const Value     *arguments,
                 unsigned         count,
                 ryhzx::Runtime *runtime)
{
    View first;
    View second;
    if (!readText(&first, result, 0, name, details, arguments, count, runtime)
        || !readText(&second, result, 1, name, details, arguments, count,
                     runtime)) {
        return -1;
    }
    // Bytes after the first zero do not count, so "a\0b" equals "a". `compare` promises only the
    // sign of its result, which is why it is reduced to -1, 0 or 1 for `wcscmp` to return as a
    // number.
    const int c = untilNul(first).compare(untilNul(second));
    *order      = c < 0 ? -1 : c > 0 ? 1 : 0;
    return 0;
}

}  // namespace

RYHZX_HANDLER(TextFunctions, lstrip)
{
    return stripText(e_FRONT, result, name, details, arguments, count, runtime);
}

RYHZX_HANDLER(TextFunctions, rstrip)
{
    return stripText(e_BACK, result, name, details, arguments, count, runtime);
}

RYHZX_HANDLER(TextFunctions, strip)
{
    return stripText(e_FRONT | e_BACK, result, name, details, arguments,
                     count, runtime);
}

RYHZX_HANDLER(TextFunctions, trim)
{
    if (count == 0 || arguments[0].kind() != Value::e_TEXT) {
        return raiseKind(result, name, details, arguments, count, runtime,
                         "expected type.");
    }
    const View       text = untilNul(arguments[0].textView());
    std::pmr::string out(kyrma::DefaultAllocator::orDefault(temporary));
    std::size_t      i = 0;
    // Each round skips a run of blanks and then copies one word. The space is written before every
    // word but the first, so "  a \t b " becomes "a b".
    while (i < text.size()) {
        while (i < text.size() && isTrimBlank(text[i])) {
            ++i;
        }
        const std::size_t begin = i;
        while (i < text.size() && !isTrimBlank(text[i])) {
            ++i;
        }
        // Trailing blanks end the text without a word, and then no separator may be added.
        if (i > begin) {
            if (!out.empty()) {
                out.push_back(' ');
            }
            out.append(text.substr(begin, i - begin));
        }
    }
    putText(result, runtime, out);
    return 0;
}

RYHZX_HANDLER(TextFunctions, clean)
{
    View text;
    if (!readText(&text, result, 0, name, details, arguments, count, runtime)) {
        return -1;
    }
    std::pmr::string out(kyrma::DefaultAllocator::orDefault(temporary));
    for (const char c : text) {
        // Keeps printable ASCII. Bytes from 128 on fail one of the two tests whether `char` is
        // signed or not, so multi-byte characters vanish completely.
        if (c >= 32 && c <= 126) {
            out.push_back(c);
        }
    }
    putText(result, runtime, out);
    return 0;
}

RYHZX_HANDLER(TextFunctions, left)
{
    return cut(true, result, name, details, arguments, count, runtime);
}

RYHZX_HANDLER(TextFunctions, right)
{
    return cut(false, result, name, details, arguments, count, runtime);
}

RYHZX_HANDLER(TextFunctions, mid)
{
    View   text;
    double start;
    double length;
    if (!readText(&text, result, 0, name, details, arguments, count, runtime)
        || !ArgumentUtil::getNumber(&start, result, 1, name, details,
                                    arguments, count, runtime)
        || !ArgumentUtil::getNumber(&length, result, 2, name, details,
                                    arguments, count, runtime)) {
        return -1;
    }
    const std::int32_t s = NumberUtil::toInt32(start);
    const std::int32_t c = NumberUtil::toInt32(length);
    // The start is checked before the count, so its message wins when both are bad.
    if (s < 1) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      "mid(): bad starting position");
    }
    if (c < 0) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      "mid(): negative char count not allowed");
    }
    // A start past the end gives the empty text rather than an error, and this test also keeps
    // `substr` from throwing on such a position.
    if (std::size_t(s) - 1 >= text.size()) {
        putText(result, runtime, View());
        return 0;
    }
    // `substr` stops at the end of the text: "hello" from 4 with a count of 10 gives "lo".
    putText(result, runtime, text.substr(std::size_t(s) - 1, std::size_t(c)));
    return 0;
}

RYHZX_HANDLER(TextFunctions, chars)
{
    View text;
    if (!readText(&text, result, 0, name, details, arguments, count, runtime)) {
        return -1;
    }
    // The vector becomes part of the result, so it comes from the runtime's allocator and not from
    // `temporary`.
    std::shared_ptr<ValueVector> characters = std::allocate_shared<ValueVector>(
        std::pmr::polymorphic_allocator<ValueVector>(
            runtime->allocatorFor("primChars")));
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // A byte that begins no character (a continuation byte, 11111xxx)
        // stands alone, so that the split always moves on.
        const std::size_t width = lead < 0x80            ? 1
                                  : (lead & 0xE0) == 0xC0 ? 2
                                  : (lead & 0xF0) == 0xE0 ? 3
                                  : (lead & 0xF8) == 0xF0 ? 4
                                                          : 1;
        // The lead byte alone decides the width, and `substr` shortens a character that the end of
        // the text cuts off. The bytes 61 C3 A9 (hex) give two texts, of 1 and 2 bytes.
        const View character = text.substr(i, width);
        characters->emplace_back();
        // A zero byte becomes an empty element. The step below uses the uncut `character`, so the
        // loop still moves past it.
        putText(&characters->back(), runtime, untilNul(character));
        i += character.size();
    }
    result->setSequence(std::move(characters));
    return 0;
}

RYHZX_HANDLER(TextFunctions, upper)
{
    return mapText([](char c, bool *) { return toUpper(c); }, result, name,
                   details, arguments, count, runtime, temporary);
}

RYHZX_HANDLER(TextFunctions, lower)
{
    return mapText([](char c, bool *) { return toLower(c); }, result, name,
                   details, arguments, count, runtime, temporary);
}

RYHZX_HANDLER(TextFunctions, proper)
{
    // Only the first letter of the whole text is raised, and all later letters are lowered: "hello
    // WORLD" becomes "Hello world".
    return mapText(
        [](char c, bool *seenLetter) {
            // Other bytes do not count as the first letter, so "1abc" becomes "1Abc".
            if (!isLetter(c)) {
                return c;
            }
            const bool first = !*seenLetter;
            *seenLetter      = true;
            return first ? toUpper(c) : toLower(c);
        },
        result, name, details, arguments, count, runtime, temporary);
}

RYHZX_HANDLER(TextFunctions, rept)
{
    View   text;
    double times;
    if (!readText(&text, result, 0, name, details, arguments, count, runtime)
        || !ArgumentUtil::getNumber(&times, result, 1, name, details,
                                    arguments, count, runtime)) {
        return -1;
    }
    // A negative count turns into a huge unsigned one (-1 becomes 4294967295), so the upper limit
    // alone rejects it. The total length is computed in 64 bits, where the product cannot
    // overflow.
    const std::uint32_t n = std::uint32_t(NumberUtil::toInt32(times));
    // A text holds at most 2^31 - 1 bytes.
    if (n > 32767 || std::uint64_t(n) * text.size() > 2147483647u) {
        return HandlerUtil::raiseBare(
            result, name, details, runtime,
            "rept(): n must be between 0 and not too large");
    }
    std::pmr::string out(kyrma::DefaultAllocator::orDefault(temporary));
    // The final size is known, so one reservation spares the loop from growing the string again
    // and again.
    out.reserve(std::size_t(n) * text.size());
    for (std::uint32_t i = 0; i < n; ++i) {
        out.append(text);
    }
    putText(result, runtime, out);
    return 0;
}

RYHZX_HANDLER(TextFunctions, replace)
{
    View   text;
    double start;
    double length;
    View   insert;
    if (!readText(&text, result, 0, name, details, arguments, count, runtime)
        || !ArgumentUtil::getNumber(&start, result, 1, name, details,
                                    arguments, count, runtime)
        || !ArgumentUtil::getNumber(&length, result, 2, name, details,
                                    arguments, count, runtime)
        || !readText(&insert, result, 3, name, details, arguments, count,
                     runtime)) {
        return -1;
    }
    // Held in 64 bits so that `s + c` cannot overflow when both are near the 32-bit maximum.
    const std::int64_t s = NumberUtil::toInt32(start);
    const std::int64_t c = NumberUtil::toInt32(length);
    // The replaced part must hold at least one byte and lie wholly inside the text. For "abcdef"
    // with start 3 and count 2, 5 is within the limit of 7, and "ab" and "ef" remain around the
    // insert.
    if (s <= 0 || c <= 0 || std::uint64_t(s + c) > text.size() + 1) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      "replace(): bad start or count");
    }
    std::pmr::string out(text.substr(0, std::size_t(s - 1)),
                         kyrma::DefaultAllocator::orDefault(temporary));
    out.append(insert);
    out.append(text.substr(std::size_t(s - 1 + c)));
    putText(result, runtime, out);
    return 0;
}

RYHZX_HANDLER(TextFunctions, substitute)
{
    if (count != 3 && count != 4) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      "substitute(): bad number of arguments");
    }
    View   text;
    View   old;
    View   replacement;
    double instance = 0;
    if (!readText(&text, result, 0, name, details, arguments, count, runtime)
        || !readText(&old, result, 1, name, details, arguments, count, runtime)
        || !readText(&replacement, result, 2, name, details, arguments, count,
                     runtime)
        || (count == 4
            && !ArgumentUtil::getNumber(&instance, result, 3, name, details,
                                        arguments, count, runtime))) {
        return -1;
    }
    // Cutting comes before the checks, so an `old` that starts with a zero byte is rejected as
    // empty.
    text        = untilNul(text);
    old         = untilNul(old);
    replacement = untilNul(replacement);
    const std::int32_t k = NumberUtil::toInt32(instance);
    // With three arguments `k` is 0 and unused, so it is checked only when the caller gave it.
    if (count == 4 && k < 1) {
        return HandlerUtil::raiseBare(
            result, name, details, runtime,
            "substitute(): instance number must be positive");
    }
    // An empty `old` would be found at `from` again and again, and the replacing loop below would
    // never end.
    if (old.empty()) {
        return HandlerUtil::raiseBare(
            result, name, details, runtime,
            "substitute(): substituted string cannot be zero length");
    }
    std::pmr::string out(kyrma::DefaultAllocator::orDefault(temporary));
    if (count == 3) {
        // `from` is the end of the last occurrence in the source text, so inserted text is not
        // searched again. Replacing "aa" by "b" in "aaa" gives "ba".
        std::size_t from = 0;
        for (std::size_t at = text.find(old); at != View::npos;
             at             = text.find(old, from)) {
            out.append(text.substr(from, at - from));
            out.append(replacement);
            from = at + old.size();
        }
        out.append(text.substr(from));
    }
    else {
        // Occurrences may overlap: each search starts one byte after the
        // previous occurrence.
        std::size_t   at    = text.find(old);
        // Counts the occurrences up to the wanted one. In "aaa" the second "aa" starts at offset
        // 1, so replacing it by "b" gives "ab", which the other branch could not produce.
        std::int32_t  found = at == View::npos ? 0 : 1;
        while (at != View::npos && found < k) {
            at = text.find(old, at + 1);
            found += at == View::npos ? 0 : 1;
        }
        // With fewer than `k` occurrences the text is returned unchanged, without an error.
        if (at == View::npos) {
            out.assign(text);
        }
        else {
            out.assign(text.substr(0, at));
            out.append(replacement);
            out.append(text.substr(at + old.size()));
        }
    }
    putText(result, runtime, out);
    return 0;
}

RYHZX_HANDLER(TextFunctions, search)
{
    // Differs from `find` only in ignoring the case of ASCII letters.
    return searchText(true, result, name, details, arguments, count, runtime);
}

RYHZX_HANDLER(TextFunctions, find)
{
    return searchText(false, result, name, details, arguments, count, runtime);
}

RYHZX_HANDLER(TextFunctions, exact)
{
    int order;
    // A nonzero return means that an error already stands in `result`, and `order` was not set.
    if (compareTextArguments(result, &order, name, details, arguments, count, runtime)) {
        return -1;
    }
    result->setLogical(order == 0);
    return 0;
}

RYHZX_HANDLER(TextFunctions, wcscmp)
{
    int order;
    if (compareTextArguments(result, &order, name, details, arguments, count, runtime)) {
        return -1;
    }
    result->setNumber(order);
    return 0;
}

RYHZX_HANDLER(TextFunctions, character)
{
    double x;
    if (!ArgumentUtil::getNumber(&x, result, 0, name, details, arguments,
                                 count, runtime)) {
        return -1;
    }
    const std::int32_t n = NumberUtil::toInt32(x);
    if (n < 1 || n > 255) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      "char(): only values in [1..256) allowed");
    }
    // The result is this one byte, also from 128 on, where it is not a whole UTF-8 character.
    const char byte = char(n);
    putText(result, runtime, View(&byte, 1));
    return 0;
}

RYHZX_HANDLER(TextFunctions, code)
{
    View text;
    if (!readText(&text, result, 0, name, details, arguments, count, runtime)) {
        return -1;
    }
    if (text.empty()) {
        return HandlerUtil::raiseBare(
            result, name, details, runtime,
            "code(): string must be at least 1 char long");
    }
    // The cast keeps bytes from 128 on positive where `char` is signed, so the byte made from 200
    // by `character` gives 200 again.
    result->setNumber(static_cast<unsigned char>(text[0]));
    return 0;
}

RYHZX_HANDLER(TextFunctions, concatenate)
{
    std::pmr::string out(kyrma::DefaultAllocator::orDefault(temporary));
    for (unsigned i = 0; i < count; ++i) {
        // The first error argument ends the call and becomes the result; what was appended so far
        // is dropped. The added frame numbers arguments from 0, so an error in the second one
        // reads "Error in arg 1".
        if (arguments[i].isError()) {
            *result = arguments[i];
            if (details) {
                ErrorUtil::addFrame(HandlerUtil::errorAllocator(runtime),
                                    result, details, "concatenate",
                                    "Error in arg " + std::to_string(i));
            }
            return -1;
        }
        ConvertFunctions::appendText(&out, arguments[i], temporary);
    }
    putText(result, runtime, out);
    return 0;
}

RYHZX_HANDLER(TextFunctions, join)
{
    if (count != 1 && count != 2) {
        return HandlerUtil::raiseBare(result, "join", details, runtime,
                                      "join(seq[, sep]) bad number of arguments");
    }
    // Stays empty when only one argument is given, so the elements then follow each other
    // directly.
    View separator;
    if (count == 2
        && !readText(&separator, result, 1, name, details, arguments, count,
                     runtime)) {
        return -1;
    }
    const Value     &data = arguments[0];
    std::pmr::string out(kyrma::DefaultAllocator::orDefault(temporary));
    if (data.kind() == Value::e_SEQUENCE) {
        // A sequence value without a vector gives the empty text.
        if (data.sequence()) {
            // A flag is used instead of testing `out`, because the first element may itself be
            // empty: "" and "a" joined with "," must give ",a".
            bool first = true;
            for (const Value &element : *data.sequence()) {
                if (!first) {
                    out.append(separator);
                }
                first = false;
                ConvertFunctions::appendText(&out, element, temporary);
            }
        }
    }
    else if (data.kind() == Value::e_RANGE && data.range()) {
        Range         &range = *data.range();
        // Reused for every element of the range, which is read one index at a time.
        Value          element;
        const unsigned size = range.size();
        for (unsigned i = 0; i < size; ++i) {
            if (i) {
                out.append(separator);
            }
            range.element(&element, temporary, i);
            ConvertFunctions::appendText(&out, element, temporary);
        }
    }
    else {
        // A range value that holds no range ends up here too.
        return HandlerUtil::raiseBare(
            result, "join", details, runtime,
            "join(seq[, sep]) first argument must be a sequence (array)");
    }
    putText(result, runtime, out);
    return 0;
}

RYHZX_HANDLER(TextFunctions, ampersand)
{
    if (count != 2) {
        return HandlerUtil::raise(result, "ampersand", details, arguments,
                                  count, runtime, "invalid arg count");
    }
    // Two numbers are combined bit by bit as unsigned 32-bit integers, so 12 and 10 give 8. Any
    // other pair has to pass `readText` and is joined as text.
    if (arguments[0].kind() == Value::e_NUMBER
        && arguments[1].kind() == Value::e_NUMBER) {
        result->setNumber(NumberUtil::toUint32(arguments[0].number())
                          & NumberUtil::toUint32(arguments[1].number()));
        return 0;
    }
    View first;
    View second;
    if (!readText(&first, result, 0, name, details, arguments, count,
                  runtime)
        || !readText(&second, result, 1, name, details, arguments,
                     count, runtime)) {
        return -1;
    }
    // Both texts are taken at full length, so zero bytes inside them are kept.
    std::pmr::string out(first, kyrma::DefaultAllocator::orDefault(temporary));
    out.append(second);
    putText(result, runtime, out);
    return 0;
}

}  // namespace ryhzx
