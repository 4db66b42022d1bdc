/*
 * Turns the arguments of a "mon" call into a list of options and an end-of-tick flag. Callers
 * check the argument list first, because the option reader starts at the third argument and takes
 * the first two for granted. Plain text goes straight into the list, while text that opens with a
 * brace is decoded and adds what it holds. The list is appended to and the flag is written only
 * when a JSON object sets it, so the caller initialises both.
 */
#include <tuzz_rtdarguments.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>

#include <kyrma_allocator.h>

#include <string_view>

namespace tuzz {
namespace {

kyrma::Allocator *kyrmaAllocator(std::pmr::memory_resource *resource)
{
    return dynamic_cast<kyrma::Allocator *>(resource);
}

// Reads the JSON object `text`; false when it is not one.
bool readJsonOption(std::pmr::vector<std::pmr::string> *options,
                    bool                               *endOfTick,
                    std::string_view                    text)
{
    // The decoded value lives only for this call, in the list's own memory; option strings are
    // copied into the list before it goes.
    kyrma::Allocator  *allocator =
        kyrmaAllocator(options->get_allocator().resource());
    kemd::ManagedDatum value(allocator);
    if (kemd::DatumJsonUtil::decodeFromString(&value, text, allocator) != 0
        || value.datum().type() != kemd::Datum::e_MAP) {
        return false;
    }
    const kemd::DatumMapRef map = value.datum().theMap();
    // With several objects the last BOOLEAN wins: true followed by false leaves false, and an
    // object without one changes nothing.
    if (const kemd::Datum *flag = map.find("endOfTick");
        flag && flag->type() == kemd::Datum::e_BOOLEAN) {
        *endOfTick = flag->theBoolean();
    }
    if (const kemd::Datum *list = map.find("options");
        list && list->type() == kemd::Datum::e_ARRAY) {
        for (const kemd::Datum &element : list->theArray()) {
            if (element.type() == kemd::Datum::e_STRING) {
                options->emplace_back(element.theString());
            }
        }
    }
    return true;
}

}  // close unnamed namespace

bool RtdArguments::isValid(const kemd::Datum *arguments, std::size_t count)
{
    // The count is tested first, so with fewer than two arguments the array is not read.
    return count >= 2 && arguments[0].type() == kemd::Datum::e_STRING
           && arguments[1].type() == kemd::Datum::e_STRING;
}

void RtdArguments::setBadArgs(kemd::ManagedDatum *result)
{
    result->adopt(kemd::Datum::createError(k_BAD_ARGS_CODE, k_BAD_ARGS,
                                           result->allocator()));
}

int RtdArguments::readOptions(std::pmr::vector<std::pmr::string> *options,
                              bool                               *endOfTick,
                              const kemd::Datum                  *arguments,
                              std::size_t                         count)
{
    int malformed = 0;
    for (std::size_t i = 2; i < count; ++i) {
        if (arguments[i].type() != kemd::Datum::e_STRING) {
            continue;
        }
        const std::string_view text  = arguments[i].theString();
        // Only the space character is skipped: two spaces and a brace lead to the JSON reader, but
        // a tab before the brace makes the text a plain option.
        const std::size_t      first = text.find_first_not_of(' ');
        if (first == std::string_view::npos) {
            continue;                                   // blanks only
        }
        if (text[first] != '{') {
            options->emplace_back(text);                // blanks kept
        }
        else if (!readJsonOption(options, endOfTick, text)) {
            ++malformed;
        }
    }
    return malformed;
}

}  // namespace tuzz
