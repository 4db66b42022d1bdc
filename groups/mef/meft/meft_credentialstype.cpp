/*
 * Translates between credentials kinds and their script names through one table indexed by the
 * enum value, so the order of the names must follow the enumerators.
 */
#include <meft_credentialstype.h>

#include <kyrs_assert.h>

namespace meft {
namespace {

const char *const k_NAMES[] = {"desktop", "server_api", "server_app",
                               "terminal"};

// Folds only `text`; `name` must already be lower case.
bool equalIgnoringAsciiCase(std::string_view text, std::string_view name)
{
    if (text.size() != name.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
        if (c != name[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

const char *CredentialsType::toString(Enum value)
{
    // The unsigned cast makes a negative value huge, so one comparison guards both ends of the
    // table.
    return unsigned(value) < 4 ? k_NAMES[value] : "";
}

int CredentialsType::fromString(Enum *result, std::string_view text)
{
    KYRS_ASSERT(result);
    for (int i = 0; i < 4; ++i) {
        if (equalIgnoringAsciiCase(text, k_NAMES[i])) {
            *result = Enum(i);
            return 0;
        }
    }
    return 1;
}

}  // namespace meft
