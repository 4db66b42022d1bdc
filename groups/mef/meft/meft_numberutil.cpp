/*
 * Turns an int into decimal text by one of three routes, a static table, a literal or the caller's
 * buffer, and appends that text to strings.
 */
#include <meft_numberutil.h>

#include <kemb_numericformatutil.h>

namespace meft {
namespace {

const char *const k_SMALL[100] = {
    "0",  "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",
    "10", "11", "12", "13", "14", "15", "16", "17", "18", "19",
    "20", "21", "22", "23", "24", "25", "26", "27", "28", "29",
    "30", "31", "32", "33", "34", "35", "36", "37", "38", "39",
    "40", "41", "42", "43", "44", "45", "46", "47", "48", "49",
    "50", "51", "52", "53", "54", "55", "56", "57", "58", "59",
    "60", "61", "62", "63", "64", "65", "66", "67", "68", "69",
    "70", "71", "72", "73", "74", "75", "76", "77", "78", "79",
    "80", "81", "82", "83", "84", "85", "86", "87", "88", "89",
    "90", "91", "92", "93", "94", "95", "96", "97", "98", "99",
};

}  // namespace

const char *NumberUtil::intToString(char *buffer, int value)
{
    // The lower bound matters as much as the upper one, since a negative value would index before
    // the table.
    if (value >= 0 && value < 100) {
        return k_SMALL[value];
    }
    // The magnitude 2147483648 does not fit an int, so this value has its own literal.
    if (value == int(-2147483647 - 1)) {
        return "-2147483648";
    }
    // The terminator goes in at index 31, and formatInt gets the 31 bytes before it to fill from
    // the back.
    buffer[k_BUFFER_SIZE - 1] = '\0';
    return kemb::NumericFormatUtil::formatInt(buffer, value,
                                              k_BUFFER_SIZE - 1);
}

void NumberUtil::appendInt(std::string *string, int value)
{
    char buffer[k_BUFFER_SIZE];
    string->append(intToString(buffer, value));
}

void NumberUtil::appendInt(std::pmr::string *string, int value)
{
    char buffer[k_BUFFER_SIZE];
    string->append(intToString(buffer, value));
}

}  // namespace meft
