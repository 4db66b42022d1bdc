/*
 * Collects archive items under one mutex and turns them into text lines on demand. Describing goes
 * from an item to its arguments and their values, and recurses for objects and arrays; the
 * templates serve both cookie-keyed and named arguments. A write waits while the writer is held,
 * sends the line to the output if there is one, then stores the item and wakes the waiting
 * threads.
 */
#include <tuca_testarchivewriter.h>

#include <nyqt_argument.h>
#include <nyqt_namedargument.h>
#include <nyqt_namedvalue.h>
#include <nyqt_value.h>

#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_timetz.h>

#include <sstream>

namespace tuca {
namespace {

// Has no general definition: the two specializations below supply it, and any other argument type
// fails to link.
template <class ARGUMENT>
std::string key(const ARGUMENT &argument);

template <>
std::string key(const nyqt::Argument &argument)
{
    return std::to_string(argument.cookie());
}

template <>
std::string key(const nyqt::NamedArgument &argument)
{
    return std::string(argument.name());
}

// Declared first because `describeArguments` and `describeValue` call each other.
template <class VALUE>
std::string describeValue(const VALUE &value);

// Cookies 1 and 2 holding the integers 5 and 2 give "1=5,2=2"; an empty list gives an empty text.
template <class ARGUMENT>
std::string describeArguments(const std::pmr::vector<ARGUMENT> &arguments)
{
    std::string text;
    for (const ARGUMENT &argument : arguments) {
        if (!text.empty()) {
            text += ',';
        }
        text += key(argument);
        // An absent value writes no equals sign, which keeps "1" apart from "1=-", a value that is
        // present but has no selection.
        if (!argument.value().isNull()) {
            text += '=' + describeValue(argument.value().value());
        }
    }
    return text;
}

template <class VALUE>
std::string describeValue(const VALUE &value)
{
    std::ostringstream out;
    switch (value.selectionId()) {
      case VALUE::e_SELECTION_ID_INTEGER:
        out << value.integer();
        break;
      case VALUE::e_SELECTION_ID_BOOLEAN:
        out << (value.boolean() ? "true" : "false");
        break;
      case VALUE::e_SELECTION_ID_STRING:
        out << "'" << value.string() << "'";
        break;
      case VALUE::e_SELECTION_ID_REAL:
        // The stream's default precision is six significant digits, so 1.2345678 prints as
        // 1.23457; expected lines must use the rounded form.
        out << value.real();
        break;
      case VALUE::e_SELECTION_ID_DATE:
        out << value.date();
        break;
      case VALUE::e_SELECTION_ID_TIME:
        out << value.time();
        break;
      case VALUE::e_SELECTION_ID_DATETIME:
        out << value.datetime();
        break;
      case VALUE::e_SELECTION_ID_DATETIME_INTERVAL:
        out << value.datetimeInterval() << "us";
        break;
      case VALUE::e_SELECTION_ID_INTEGER64:
        out << value.integer64() << "L";
        break;
      case VALUE::e_SELECTION_ID_DECIMAL64:
        out << "dec:" << value.decimal64();
        break;
      case VALUE::e_SELECTION_ID_ERROR:
        out << "error(" << value.error().code() << ",'"
            << value.error().message() << "')";
        break;
      case VALUE::e_SELECTION_ID_BINARY:
        out << "'" << value.binary() << "'";
        break;
      case VALUE::e_SELECTION_ID_UDT:
        out << "'" << value.udt() << "'";
        break;
      case VALUE::e_SELECTION_ID_OBJECT:
        out << "{" << describeArguments(value.object()) << "}";
        break;
      case VALUE::e_SELECTION_ID_ARRAY: {
        out << "[";
        // Empty before the first element and a comma after it, so no elements give "[]" and the
        // integers 1 and 2 give "[1,2]".
        const char *separator = "";
        for (const VALUE &element : value.array()) {
            out << separator << describeValue(element);
            separator = ",";
        }
        out << "]";
      } break;
      default:
        out << "-";
    }
    return out.str();
}

}  // namespace

TestArchiveWriter::TestArchiveWriter() = default;

TestArchiveWriter::TestArchiveWriter(kyrma::ManagedPtr<std::streambuf> output)
: d_output(std::move(output))
{
}

TestArchiveWriter::~TestArchiveWriter() = default;

// The mutex is held in the first and last step only, so slow output does not block the accessors.
// This is also why `write` needs a single calling thread: two could store their items in another
// order than their lines.
int TestArchiveWriter::write(const nyqt::ArchiveItem &item)
{
    {
        std::unique_lock<std::mutex> lock(d_mutex);
        // Shares its condition variable with `waitForItems`, so a wake-up may be meant for the
        // other; the predicate sorts that out.
        d_written.wait(lock, [&] { return !d_held; });
    }
    int rc = 0;
    if (d_output) {
        const std::string line = describe(item) + "\n";
        // A short count or a failed flush makes the write fail; the flush brings out errors that a
        // buffering stream would otherwise keep until later.
        if (d_output->sputn(line.data(), std::streamsize(line.size()))
                != std::streamsize(line.size())
            || d_output->pubsync() != 0) {
            rc = -1;
        }
    }
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        // Stored after the output step, so a test woken by `waitForItems` finds the line already
        // sent to the output.
        d_items.emplace_back(item);
    }
    d_written.notify_all();
    return rc;
}

std::vector<nyqt::ArchiveItem> TestArchiveWriter::items() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_items;
}

std::vector<std::string> TestArchiveWriter::lines() const
{
    std::vector<std::string> lines;
    // `items` returns a copy, so the lines are made without holding the mutex.
    for (const nyqt::ArchiveItem &item : items()) {
        lines.push_back(describe(item));
    }
    return lines;
}

// Counts stored items, so a `write` still waiting for `release` is not included.
int TestArchiveWriter::numWrites() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return int(d_items.size());
}

// The size is tested before sleeping, so items that came earlier count and the call may return at
// once. There is no time limit: a count that is not reached blocks the test.
void TestArchiveWriter::waitForItems(int count) const
{
    std::unique_lock<std::mutex> lock(d_mutex);
    d_written.wait(lock, [&] { return int(d_items.size()) >= count; });
}

// Stops writes that have not yet passed the check at the top of `write`; one already past it still
// completes.
void TestArchiveWriter::hold()
{
    std::lock_guard<std::mutex> guard(d_mutex);
    d_held = true;
}

void TestArchiveWriter::release()
{
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        d_held = false;
    }
    // Wakes all waiters, since waking just one could pick a thread in `waitForItems` and leave the
    // writer asleep.
    d_written.notify_all();
}

std::string TestArchiveWriter::describe(const nyqt::ArchiveItem &item)
{
    std::ostringstream out;
    switch (item.selectionId()) {
      case nyqt::ArchiveItem::e_SELECTION_ID_ARCHIVE_HEADER:
        out << "header " << item.archiveHeader().version() << " "
            << item.archiveHeader().timestampFrequency();
        break;
      case nyqt::ArchiveItem::e_SELECTION_ID_FUNCTION_REGISTRATION:
        out << "function " << item.functionRegistration().functionCookie()
            << " " << item.functionRegistration().functionName() << " "
            << item.functionRegistration().functionType();
        break;
      case nyqt::ArchiveItem::e_SELECTION_ID_ARGUMENT_REGISTRATION:
        out << "argument " << item.argumentRegistration().cookie() << " "
            << item.argumentRegistration().name();
        break;
      case nyqt::ArchiveItem::e_SELECTION_ID_FUNCTION_CALL:
        out << "call " << item.functionCall().instanceCookie() << " "
            << item.functionCall().functionCookie();
        break;
      case nyqt::ArchiveItem::e_SELECTION_ID_FUNCTION_DATA:
        out << "data " << describeArguments(item.functionData().args());
        break;
      case nyqt::ArchiveItem::e_SELECTION_ID_FUNCTION_RETURN:
        out << "return";
        break;
      // An item without a selection still gives a line, so `lines` and `items` match index by
      // index.
      default:
        out << "no selection";
    }
    return out.str();
}

// The keys are names here, so an integer argument reads "count=2".
std::string TestArchiveWriter::describe(
                             const std::pmr::vector<nyqt::NamedArgument> &list)
{
    return describeArguments(list);
}

}  // namespace tuca
