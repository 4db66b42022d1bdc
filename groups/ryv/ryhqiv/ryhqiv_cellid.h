#ifndef INCLUDED_RYHQIV_CELLID
#define INCLUDED_RYHQIV_CELLID

// The Excel-style cell and column ids of worksheet formulas: reading one
// name token as an id, and writing a column number back as letters.
//
// An id is ['$'] column [ '#' | ['$'] row ]: the column '@' (0) or one or
// two letters in either case (A = 1 ... Z = 26, then AA = 27 ... ZZ = 702,
// 26 x first + second), the row at most seven decimal digits; '#' stands
// for the last row.  A '$' makes the part after it absolute.  A token that
// reads as an ordinary name (ABC, A1X, X1Y, A12345678) is no id; a token
// that starts like an id after a '$' but does not finish as one is an id
// in error, with one of the messages below.
//
// Thread safety: stateless functions, callable from any thread.
//
//   ryhqiv::CellIdUtil::CellReference id;
//   if (ryhqiv::CellIdUtil::parse(&id, "$B7") && !id.error) {
//       // id.column 2, id.row 7, id.columnRelative false
//   }
//   char letters[ryhqiv::CellIdUtil::k_MAX_LETTERS];
//   std::size_t n = ryhqiv::CellIdUtil::columnLetters(letters, 27);  // "AA"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ryhqiv {

struct CellIdUtil {
    // `column` and `row` when absent; `row` of '#'.
    static constexpr std::int32_t k_NONE     = -2;
    static constexpr std::int32_t k_LAST_ROW = -1;

    // Longest row written as digits.
    static constexpr std::size_t k_MAX_ROW_DIGITS = 7;

    // Room for the letters of any 32-bit column number.
    static constexpr std::size_t k_MAX_LETTERS = 8;

    static constexpr const char *k_DOLLAR_WITHOUT_ID =
        "'$' must be followed by an Excel style cell ID.";
    static constexpr const char *k_DOLLAR_WITHOUT_ROW =
        "'$' must be follow by a row number.";
    static constexpr const char *k_EXTRA_CHARACTERS =
        "Unexpected extra characters after an Excel style cell ID.";

    // What `parse` read of a token: an id in error has neither column nor
    // row, and `error` is its message (null otherwise).
    struct CellReference {
        std::int32_t column         = k_NONE;
        bool         columnRelative = true;
        std::int32_t row            = k_NONE;
        bool         rowRelative    = true;
        const char  *error          = nullptr;
    };

    // Whether `token`, the text of one unquoted name token, is an id (a
    // cell id when it has a row, a column id otherwise, or an id in error);
    // `*result` holds what was read.  Never fails.
    static bool parse(CellReference *result, std::string_view token);

    // The column number of the letters (or '@') at the start of `text` and
    // their count in `*length`; `k_NONE` (length 0) when there is none.
    static std::int32_t parseColumn(std::string_view text, std::size_t *length);

    // Writes the letters of `column` ('@' for 0; A to Z; AA to ZZ; then
    // three and more letters in the same scheme) to `buffer`, which has
    // room for `k_MAX_LETTERS`, and returns their number.
    static std::size_t columnLetters(char *buffer, std::uint32_t column);
};

}  // namespace ryhqiv

#endif
