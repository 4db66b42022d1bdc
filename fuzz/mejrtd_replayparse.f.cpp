// The replay service's readers of recorded subscription calls, on datum
// trees from JSON: the value as a subscriptions argument, as an events
// argument and as an id.  Each gives its whole list (one entry per array
// element) and no message, or one of its messages and an empty list.

#include <fuzz_input.h>

#include <mejrtd_rtdreplayservice.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz_mejrtd_replayparse {

namespace {

// Decodes the input as JSON and hands the same value to three parsers, whatever its shape,
// checking each parser's return code, message and result against one another. A nonzero return
// counts as a refusal and must come with a known message; zero must leave the message empty. Each
// check uses fresh output variables, so nothing carries over from one parser to the next.
typedef mejrtd::RtdReplayService Service;

// A text shorter than the prefix compares unequal, since compare() limits the range to what is
// there.
bool startsWith(const std::string &text, std::string_view prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The size test must come first: for a shorter text the subtraction would wrap around and
// compare() would throw std::out_of_range.
bool endsWith(const std::string &text, std::string_view suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) ==
               0;
}

// Gives -1 for anything but an array. No list has that size, so a parser that accepts a non-array
// fails the length check.
int lengthOf(const kemd::Datum &value)
{
    return value.type() == kemd::Datum::e_ARRAY ? value.theArray().length()
                                                : -1;
}

void checkId(const kemd::Datum &value)
{
    std::int64_t id = 0;
    std::string  message;
    if (Service::parseId(&id, &message, value)) {
        // Matched as whole texts, because neither message contains anything taken from the input.
        FUZZ_CHECK(message == "string must be numeric!" ||
                   message == "must be an integer (number or string)!");
    }
    else {
        FUZZ_CHECK(message.empty());
    }
}

void checkSubscriptions(const kemd::Datum &value)
{
    Service::Identities result;
    std::string         message;
    if (Service::parseSubscriptions(&result, &message, value)) {
        FUZZ_CHECK(result.empty());
        // The last form contains an index and details that vary, so its start and end are checked
        // and the middle is left open.
        FUZZ_CHECK(message == "Array required for subscriptions argument!" ||
                   message ==
                       "Array of objects required for subscriptions argument!" ||
                   (startsWith(message, "Argument subscriptions[") &&
                    endsWith(message, "!")));
    }
    else {
        FUZZ_CHECK(message.empty());
        // An empty array is valid and gives an empty list; no element may be skipped or merged.
        FUZZ_CHECK(int(result.size()) == lengthOf(value));
    }
}

void checkEvents(const kemd::Datum &value)
{
    Service::Events result;
    std::string     message;
    if (Service::parseEvents(&result, &message, value)) {
        FUZZ_CHECK(result.empty());
        // The event type message quotes input text, so it too is matched by its two ends.
        FUZZ_CHECK(message == "Array required for events argument!" ||
                   message == "Array of objects required for events argument!" ||
                   (startsWith(message, "Argument events[") &&
                    endsWith(message, "!")) ||
                   (startsWith(message, "Event type '") &&
                    endsWith(message, "not recognised!")));
    }
    else {
        FUZZ_CHECK(message.empty());
        FUZZ_CHECK(int(result.size()) == lengthOf(value));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    kemd::ManagedDatum     value;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    // Text that does not decode leaves nothing to parse and is not a failure.
    if (kemd::DatumJsonUtil::decodeFromString(&value, text) != 0) {
        return 0;
    }
    checkId(value.datum());
    checkSubscriptions(value.datum());
    checkEvents(value.datum());
    // Elements of a top-level array are also tried as ids, so one input such as [1, "2", "x"]
    // covers several cases.
    if (value.datum().type() == kemd::Datum::e_ARRAY) {
        for (const kemd::Datum &element : value.datum().theArray()) {
            checkId(element);
        }
    }
    return 0;
}

}  // namespace fuzz_mejrtd_replayparse
