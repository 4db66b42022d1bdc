/*
 * Decodes one archive item per read call from the KONX byte stream into an nyqt::ArchiveItem. read
 * sets up an ItemReader for that item; getItem takes the selection id and fetches the fields in
 * the order in which KonxArchiveWriter puts them, and getArguments and getValue call each other
 * for nested objects. Failure travels in the valid state of the stream and not in return codes:
 * the loops and read test it, and fail records why it was set. The order of the gets must stay in
 * step with the puts of the writer.
 */
#include <tuca_konxarchivereader.h>

#include <nyqt_archiveitem.h>
#include <nyqt_argument.h>
#include <nyqt_value.h>

#include <konx_instream.h>

#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_timetz.h>

#include <kivl_log.h>

#include <kyrma_defaultallocator.h>

#include <algorithm>

namespace tuca {
namespace {

KIVL_LOG_SET_CATEGORY("TUCA.KONXARCHIVEREADER");

// The fewest bytes an argument (cookie and null flag) and a value (its
// selection id) take.
const std::int64_t k_MIN_ARGUMENT_BYTES = 5;
// An undefined array element is the two bytes FF FF and nothing more, so a larger bound would
// refuse valid arrays.
const std::int64_t k_MIN_VALUE_BYTES    = 2;

// Room reserved for a list at most: the rest grows as elements arrive.
const int k_MAX_RESERVE = 1024;

// One item being read: the stream and why it became invalid.
class ItemReader {
  public:
    ItemReader(std::streambuf *buffer, std::int64_t (*remaining)(void *),
               void *context)
    : d_in(buffer)
    , d_remaining(remaining)
    , d_context(context)
    {
    }

    konx::InStream &in() { return d_in; }
    const char     *failure() const
    {
        // The stream's own checks give no reason, so this general text stands in for them.
        return d_failure ? d_failure : "the data is short or out of range";
    }

    // Only the first failure counts: once the stream is invalid, a later call changes neither the
    // reason nor the state.
    void fail(const char *reason)
    {
        if (d_in.isValid()) {
            d_failure = reason;
            d_in.invalidate();
        }
    }

    // A count of elements of `minBytes` each, or -1 (invalid).
    int getCount(std::int64_t minBytes)
    {
        int count = 0;
        if (!d_in.getLength(count).isValid()) {
            return -1;
        }
        // Rounding down is right here, as a part of an element is no element. With 2 bytes left,
        // an argument count of 1 is refused (2 / 5 is 0), while an array count of 1 passes (2 / 2
        // is 1).
        if (count > d_remaining(d_context) / minBytes) {
            fail("a count larger than the bytes left can hold");
            return -1;
        }
        return count;
    }

    // Reads a count and then that many arguments. depth is the number of objects and arrays around
    // these arguments, 0 for those of the item itself. After a failure the list keeps the
    // arguments read so far, the last of them perhaps incomplete.
    void getArguments(std::pmr::vector<nyqt::Argument> *arguments, int depth)
    {
        const int count = getCount(k_MIN_ARGUMENT_BYTES);
        if (count < 0) {
            return;
        }
        // Reached only with an accepted count, so a refused count leaves the list as it was.
        arguments->clear();
        arguments->reserve(std::size_t(std::min(count, k_MAX_RESERVE)));
        for (int i = 0; i < count && d_in.isValid(); ++i) {
            // The reference stays good while getValue runs, since nested values fill lists of
            // their own and never this one.
            nyqt::Argument &argument = arguments->emplace_back();
            signed char     absent   = 0;
            d_in.getInt32(argument.cookie()).getInt8(absent);
            if (!d_in.isValid()) {
                return;
            }
            // Any non-zero flag means no value, though the writer puts just 1.
            if (absent != 0) {
                argument.value().reset();
            }
            else {
                getValue(&argument.value().makeValue(), depth);
            }
        }
    }

    // Reads the selection id and then the content that belongs to it. Most cases select the
    // alternative first and decode straight into it, so a value cut short already has its
    // selection when the stream turns invalid.
    void getValue(nyqt::Value *value, int depth)
    {
        typedef nyqt::Value V;
        short selection = 0;
        if (!d_in.getInt16(selection).isValid()) {
            return;
        }
        switch (selection) {
          case V::e_SELECTION_ID_UNDEFINED:
            value->reset();
            break;
          case V::e_SELECTION_ID_INTEGER:
            d_in.getInt32(value->makeInteger());
            break;
          case V::e_SELECTION_ID_BOOLEAN: {
            signed char flag = 0;
            // The flag goes through a local, so the boolean is selected only if its byte was
            // there.
            if (d_in.getInt8(flag).isValid()) {
                value->makeBoolean(flag != 0);
            }
          } break;
          case V::e_SELECTION_ID_STRING:
            d_in.getString(value->makeString());
            break;
          case V::e_SELECTION_ID_REAL:
            d_in.getFloat64(value->makeReal());
            break;
          case V::e_SELECTION_ID_DATE:
            d_in.getDateTz(value->makeDate());
            break;
          case V::e_SELECTION_ID_TIME:
            // The 1 is the format version and must equal the one the writer passes to putTimeTz;
            // the same holds for the datetimes.
            d_in.getTimeTz(value->makeTime(), 1);
            break;
          case V::e_SELECTION_ID_DATETIME:
            d_in.getDatetimeTz(value->makeDatetime(), 1);
            break;
          case V::e_SELECTION_ID_DATETIME_INTERVAL:
            d_in.getInt64(value->makeDatetimeInterval());
            break;
          case V::e_SELECTION_ID_INTEGER64:
            d_in.getInt64(value->makeInteger64());
            break;
          case V::e_SELECTION_ID_DECIMAL64:
            d_in.getString(value->makeDecimal64());
            break;
          case V::e_SELECTION_ID_ERROR: {
            nyqt::Error &error = value->makeError();
            d_in.getInt64(error.code()).getString(error.message());
          } break;
          case V::e_SELECTION_ID_BINARY:
            d_in.getString(value->makeBinary());
            break;
          case V::e_SELECTION_ID_UDT:
            d_in.getString(value->makeUdt());
            break;
          case V::e_SELECTION_ID_OBJECT:
            // The limit bounds the recursion, and with it the stack that a file can make this code
            // use. A container directly in an item's argument has depth 0, so 999 nested ones pass
            // (depths 0 to 998) and the 1000th is refused.
            if (depth >= KonxArchiveReader::k_MAX_DEPTH) {
                fail("values nested too deep");
                break;
            }
            getArguments(&value->makeObject(), depth + 1);
            break;
          case V::e_SELECTION_ID_ARRAY: {
            if (depth >= KonxArchiveReader::k_MAX_DEPTH) {
                fail("values nested too deep");
                break;
            }
            V::Elements &elements = value->makeArray();
            const int    count    = getCount(k_MIN_VALUE_BYTES);
            // getCount gives -1 for a refused count; the clamp makes that 0 before the cast to an
            // unsigned size, and the loop below then does not run.
            elements.reserve(std::size_t(std::clamp(count, 0, k_MAX_RESERVE)));
            for (int i = 0; i < count && d_in.isValid(); ++i) {
                getValue(&elements.emplace_back(), depth + 1);
            }
          } break;
          default:
            fail("a value of an unknown selection");
        }
    }

    // Reads the id and the fields of one item. The item is not touched until the id has been read
    // and recognised, so an id cut short or unknown leaves the caller's item as it was.
    void getItem(nyqt::ArchiveItem *item)
    {
        typedef nyqt::ArchiveItem I;
        short selection = 0;
        if (!d_in.getInt16(selection).isValid()) {
            return;
        }
        switch (selection) {
          case I::e_SELECTION_ID_UNDEFINED:
            item->reset();
            break;
          case I::e_SELECTION_ID_ARCHIVE_HEADER: {
            nyqt::ArchiveHeader &header = item->makeArchiveHeader();
            // The chained gets run from left to right, which is the order of the fields in the
            // file.
            d_in.getString(header.version())
                .getDatetimeTz(header.startLocalTime(), 1)
                .getInt64(header.startTimestamp())
                .getInt64(header.timestampFrequency());
          } break;
          case I::e_SELECTION_ID_FUNCTION_REGISTRATION: {
            nyqt::FunctionRegistration &r = item->makeFunctionRegistration();
            d_in.getInt32(r.functionCookie())
                .getString(r.functionName())
                .getString(r.functionType());
          } break;
          case I::e_SELECTION_ID_ARGUMENT_REGISTRATION: {
            nyqt::ArgumentRegistration &r = item->makeArgumentRegistration();
            d_in.getInt32(r.cookie()).getString(r.name());
          } break;
          case I::e_SELECTION_ID_FUNCTION_CALL: {
            nyqt::FunctionCall &call = item->makeFunctionCall();
            d_in.getInt32(call.instanceCookie())
                .getInt32(call.functionCookie())
                .getInt64(call.startTimestamp());
          } break;
          case I::e_SELECTION_ID_FUNCTION_DATA:
            getArguments(&item->makeFunctionData().args(), 0);
            break;
          case I::e_SELECTION_ID_FUNCTION_RETURN:
            d_in.getInt64(item->makeFunctionReturn().finishTimestamp());
            break;
          default:
            // Without a length around an item its end cannot be found, so nothing after the id is
            // skipped.
            fail("an item of an unknown selection");
        }
    }

  private:
    konx::InStream d_in;
    // Asked again for each count, so that a nested count is held against the bytes left at that
    // point.
    std::int64_t (*d_remaining)(void *);
    void          *d_context;
    const char    *d_failure = nullptr;
};

}  // namespace

KonxArchiveReader::KonxArchiveReader(StreamBufPtr      buffer,
                                     kyrma::Allocator *allocator)
: StreamArchiveReader(std::move(buffer), allocator)
, d_lastValid(true)
{
}

KonxArchiveReader::~KonxArchiveReader() = default;

kyrma::ManagedPtr<tucp::ArchiveReader> KonxArchiveReader::make(
                                               StreamBufPtr      buffer,
                                               kyrma::Allocator *allocator)
{
    return kyrma::ManagedPtrUtil::make<KonxArchiveReader>(
        kyrma::DefaultAllocator::orDefault(allocator), std::move(buffer),
        allocator);
}

std::int64_t KonxArchiveReader::read(nyqt::ArchiveItem *item)
{
    // Taken before anything is consumed, so that the log names the first byte of the bad item.
    const std::int64_t start = position();
    // A new ItemReader for each call starts with a valid stream and no reason, so one bad item
    // does not make the next one fail. The lambda captures nothing and so converts to the plain
    // function pointer that ItemReader stores; this travels beside it as the context.
    ItemReader         reader(
        streamBuf(),
        [](void *self) {
            return static_cast<KonxArchiveReader *>(self)->remainingBytes();
        },
        this);
    reader.getItem(item);
    d_lastValid = reader.in().isValid();
    if (!d_lastValid) {
        KIVL_LOGF_ERROR("reading the KONX archive item at byte %lld failed: %s",
                        static_cast<long long>(start), reader.failure());
    }
    // Runs for good and bad items alike; a caller learns of a bad one from lastReadWasValid, not
    // from the position returned.
    return finishRead();
}

}  // namespace tuca
