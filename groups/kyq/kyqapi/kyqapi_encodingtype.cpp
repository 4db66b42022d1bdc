/*
 * Converts payload encodings to their names and back. Both directions are plain lookups in
 * constant tables and share no mutable state.
 */
#include <kyqapi_encodingtype.h>

#include <cctype>
#include <cstring>

namespace kyqapi {

const char *EncodingType::toAscii(int value)
{
    // Indexed by the enumerator's value, so the order here must follow the enum.
    static const char *const k_NAMES[] = {"RAW",  "XML",  "BER",
                                          "KONX", "KONM", "JSON"};
    if (value < e_RAW || value > e_JSON) {
        return "(* UNKNOWN *)";
    }
    return k_NAMES[value];
}

int EncodingType::fromAscii(Value *result, const char *name, int length)
{
    // The order in which names are tried; equal lengths only, so that a
    // prefix such as "JSO" matches nothing.
    static const struct {
        const char *name;
        Value       value;
    } k_TABLE[] = {{"BER", e_BER},   {"XML", e_XML},   {"RAW", e_RAW},
                   {"KONX", e_KONX}, {"KONM", e_KONM}, {"JSON", e_JSON}};
    for (const auto &entry : k_TABLE) {
        // Equal lengths also keep the loop below inside the table name.
        if (int(std::strlen(entry.name)) != length) {
            continue;
        }
        int i = 0;
        // Only the input is folded, as table names are upper case; the cast keeps negative chars
        // out of toupper.
        while (i < length && std::toupper((unsigned char)name[i])
                                 == (unsigned char)entry.name[i]) {
            ++i;
        }
        if (i == length) {
            *result = entry.value;
            return 0;
        }
    }
    return -1;
}

}  // namespace kyqapi
