/*
 * Walks the text with a cursor, parses each run between stops into an array and writes the
 * caller's version only after the last run has passed.
 */
#include <larev_versionutil.h>

#include <kemb_numericparseutil.h>
#include <lazt_version.h>

#include <string>

namespace larev {

bool VersionUtil::parse(lazt::Version *version, const char *text)
{
    int         parts[3] = {0, 0, 0};
    int         numParts = 0;
    const char *cursor   = text;
    while (true) {
        while (*cursor == '.') {
            ++cursor;
        }
        if (*cursor == '\0') {
            break;
        }
        const char *end = cursor;
        while (*end != '\0' && *end != '.') {
            ++end;
        }
        // Tested before the parse because numParts is also the index: a fourth run would write
        // past the array.
        if (numParts == 3) {
            return false;
        }
        // The token alone, so that the parser cannot read past its end.
        const std::string token(cursor, end);
        const char       *stop = nullptr;
        if (kemb::NumericParseUtil::parseInt(&stop, &parts[numParts],
                                             token.c_str()) != 0) {
            return false;
        }
        ++numParts;
        cursor = end;
    }
    // With two runs parts[2] still holds its initial 0, so "1.4" gives (1, 4, 0).
    if (numParts < 2) {
        return false;
    }
    *version = lazt::Version(parts[0], parts[1], parts[2]);
    return true;
}

}  // namespace larev
