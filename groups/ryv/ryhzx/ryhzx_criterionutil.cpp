/*
 * Reads a criterion from left to right with one position, `at`: past white space, past the
 * operator, past white space again, until the first character of the rest decides how the value is
 * read. Each skip is followed by a check for the end, so that character exists when it is looked
 * at. A failure comes back as an ordinary `Criterion` with an error inside, so a caller has to
 * look at the kind of `value`.
 */
#include <ryhzx_criterionutil.h>

#include <ryhzx_error.h>

#include <ryhzx_runtime.h>

#include <cctype>
#include <cstdlib>
#include <string>

namespace ryhzx {
namespace {

struct CriterionOperator {
    std::string_view text;
    unsigned         functionId;
};

// Longer operators first, so that ">=" is not read as ">" then "=".
const CriterionOperator k_OPERATORS[] = {{">=", 57}, {"<=", 59}, {"==", 55}, {"!=", 60},
                                {"<>", 60}, {"=", 55},  {"<", 58},  {">", 56}};

const unsigned k_EQUAL = 55;

// Returns the size of `text` when only white space is left, which `parse` tests for. The cast
// matters because `isspace` is undefined for the negative values that bytes above 127 have where
// char is signed.
std::size_t skipCriterionSpace(std::string_view text, std::size_t at)
{
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    return at;
}

Criterion criterionFailure(std::string_view criterion,
                  ryhzx::Runtime *runtime,
                  std::string_view message)
{
    Criterion result;
    result.functionId = k_EQUAL;
    ErrorUtil::makeError(&result.value, runtime->errorAllocator(), true,
                         criterion, message);
    return result;
}

Value makeCriterionText(std::string_view bytes, ryhzx::Runtime *runtime)
{
    Value value;
    value.setText(runtime->createString(bytes.data(), bytes.size()));
    return value;
}

// The number strtod reads at `at`; a copy ends the bytes, since a
// criterion text need not be terminated where the view ends.
double readCriterionNumber(std::string_view text, std::size_t at)
{
    const std::string rest(text.substr(at));
    // Without digits, as in "-abc", strtod gives 0. It also takes hexadecimal, so "0x10" gives 16,
    // and its decimal point is that of the C locale in force.
    return std::strtod(rest.c_str(), nullptr);
}

}  // namespace

bool CriterionUtil::matchesKeyword(std::string_view keyword,
                                   std::string_view text,
                                   std::size_t      position)
{
    // The position is checked first, since the unsigned subtraction would wrap for one past the
    // end.
    if (position > text.size() || text.size() - position < keyword.size()) {
        return false;
    }
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[position + i]))
            != std::tolower(static_cast<unsigned char>(keyword[i]))) {
            return false;
        }
    }
    const std::size_t after = position + keyword.size();
    // `after` is at most the size here, so the byte is read only when it exists.
    return after == text.size() || text[after] == ' ';
}

Criterion CriterionUtil::parse(const string &criterion, ryhzx::Runtime *runtime)
{
    return parse(std::string_view(criterion.data(), criterion.length()), runtime);
}

Criterion CriterionUtil::parse(std::string_view criterion, ryhzx::Runtime *runtime)
{
    std::size_t at = skipCriterionSpace(criterion, 0);
    if (at == criterion.size()) {
        return criterionFailure(criterion, runtime, "Empty condition");
    }
    Criterion result;
    // Without a match `at` stays put and the id keeps its default of 55, so "abc" tests for
    // equality.
    for (const CriterionOperator &op : k_OPERATORS) {
        if (criterion.substr(at, op.text.size()) == op.text) {
            result.functionId = op.functionId;
            at += op.text.size();
            break;
        }
    }
    at = skipCriterionSpace(criterion, at);
    if (at == criterion.size()) {
        return criterionFailure(criterion, runtime, "Bad condition");
    }
    const char first = criterion[at];
    // A leading '+' or '.' does not start a number: "+5" and ".5" become texts.
    if (std::isdigit(static_cast<unsigned char>(first)) || first == '-') {
        result.value.setNumber(readCriterionNumber(criterion, at));
    }
    else if (matchesKeyword("nil", criterion, at)) {
        result.value.reset();
    }
    else if (matchesKeyword("true", criterion, at)) {
        result.value.setLogical(true);
    }
    else if (matchesKeyword("false", criterion, at)) {
        result.value.setLogical(false);
    }
    else if (first == '[') {
        return criterionFailure(criterion, runtime, "Bad value for comparison");
    }
    else if (first == '\'' || first == '"') {
        // For "ab" in double quotes followed by cd, the closing quote is at 3, so two bytes from 1
        // are taken. A lone quote gives an empty text.
        const std::size_t close = criterion.find(first, at + 1);
        const std::size_t end   = close == std::string_view::npos ? criterion.size()
                                                                  : close;
        result.value = makeCriterionText(criterion.substr(at + 1, end - at - 1), runtime);
    }
    else {
        result.value = makeCriterionText(criterion.substr(at), runtime);
    }
    return result;
}

}  // namespace ryhzx
