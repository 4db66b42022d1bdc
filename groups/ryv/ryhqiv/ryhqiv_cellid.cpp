/*
 * Reads a formula name token as a column or cell id, and turns a column number back into letters.
 * `parse` walks the token once from left to right: an optional '$', the column through
 * `parseColumn`, then '#' or an optional '$' and a row through `parseRow`. It returns whether the
 * token was recognised, so an id in error gives true with `error` set, while an ordinary name
 * gives false. No state is kept between calls.
 */
#include <ryhqiv_cellid.h>

namespace ryhqiv {

namespace {

int letterValue(char c)
{
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 1;
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 1;
    }
    // Zero is free to mean "no letter" because A counts as 1.
    return 0;
}

// The row of `digits`, all of them and at most seven; `k_NONE` otherwise.
std::int32_t parseRow(std::string_view digits)
{
    if (digits.empty() || digits.size() > CellIdUtil::k_MAX_ROW_DIGITS) {
        return CellIdUtil::k_NONE;
    }
    std::int32_t row = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return CellIdUtil::k_NONE;
        }
        // With seven digits at most the sum stays below 10,000,000 and cannot overflow.
        row = row * 10 + (c - '0');
    }
    return row;
}

// Marks `*result` an id in error with `message`: recognised.
bool failed(CellIdUtil::CellReference *result, const char *message)
{
    result->column = CellIdUtil::k_NONE;
    result->row    = CellIdUtil::k_NONE;
    result->error  = message;
    return true;
}

}  // close unnamed namespace

std::int32_t CellIdUtil::parseColumn(std::string_view text, std::size_t *length)
{
    *length = 0;
    if (text.empty()) {
        return k_NONE;
    }
    if (text[0] == '@') {
        *length = 1;
        return 0;
    }
    const int first = letterValue(text[0]);
    if (!first) {
        return k_NONE;
    }
    // A second letter is taken whenever there is one: "AB7" gives 26 x 1 + 2 = 28. A third is left
    // for the caller, whose row parse then fails on it.
    const int second = text.size() > 1 ? letterValue(text[1]) : 0;
    if (!second) {
        *length = 1;
        return first;
    }
    *length = 2;
    return 26 * first + second;
}

bool CellIdUtil::parse(CellReference *result, std::string_view token)
{
    *result = CellReference();
    if (token.empty() || token == "$") {
        return false;
    }
    std::size_t at        = 0;
    result->columnRelative = token[0] != '$';
    if (!result->columnRelative) {
        ++at;
    }
    std::size_t        length;
    const std::int32_t column = parseColumn(token.substr(at), &length);
    if (column == k_NONE) {
        return result->columnRelative ? false : failed(result, k_DOLLAR_WITHOUT_ID);
    }
    result->column = column;
    at += length;
    if (at == token.size()) {
        return true;   // a column id
    }
    if (token[at] == '#' && at + 1 == token.size()) {
        result->row = k_LAST_ROW;
        return true;
    }
    result->rowRelative = token[at] != '$';
    if (!result->rowRelative) {
        ++at;
        if (at == token.size()) {
            return failed(result, k_DOLLAR_WITHOUT_ROW);
        }
    }
    result->row = parseRow(token.substr(at));
    if (result->row != k_NONE) {
        return true;   // a cell id
    }
    if (!result->columnRelative) {
        return failed(result, k_DOLLAR_WITHOUT_ROW);
    }
    // "B7x" ends here as a name; "B$7x" does not, since its '$' rules out a plain name.
    if (result->rowRelative) {
        // No '$' at all: an ordinary name.
        result->column = k_NONE;
        return false;
    }
    return failed(result, k_EXTRA_CHARACTERS);
}

std::size_t CellIdUtil::columnLetters(char *buffer, std::uint32_t column)
{
    if (column == 0) {
        buffer[0] = '@';
        return 1;
    }
    // Bijective base 26: A is 1, Z 26, AA 27.
    char        reversed[k_MAX_LETTERS];
    std::size_t count = 0;
    while (column > 0) {
        // The decrement maps 1..26 to 0..25 so that Z needs no carry: 52 becomes 51, giving 'Z'
        // and 1, then 'A', which reversed is "AZ".
        --column;
        reversed[count++] = char('A' + column % 26);
        column /= 26;
    }
    for (std::size_t i = 0; i < count; ++i) {
        buffer[i] = reversed[count - 1 - i];
    }
    return count;
}

}  // namespace ryhqiv
