/*
 * Writes archive items to a stream buffer in the KONX form. write puts the selection id and the
 * fields of one item; function data goes on through putArguments, putArgument and putValue, which
 * call each other as deep as the values are nested. The bytes carry no field names or item
 * lengths, so the order and width of the puts are the format itself, and KonxArchiveReader must be
 * changed along with them.
 */
#include <tuca_konxarchivewriter.h>

#include <nyqt_archiveitem.h>
#include <nyqt_argument.h>
#include <nyqt_value.h>

#include <konx_outstream.h>

#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_timetz.h>

#include <kyrma_defaultallocator.h>

namespace tuca {
namespace {

// Declared ahead because putArgument calls putValue, which in turn reaches putArgument again for
// objects.
void putValue(konx::OutStream &out, const nyqt::Value &value);

// Writes at least five bytes, cookie and flag: cookie 4 with no value is 00 00 00 04 01. The
// reader uses that minimum to refuse impossible counts, so a shorter form here would need a
// smaller bound there.
void putArgument(konx::OutStream &out, const nyqt::Argument &argument)
{
    out.putInt32(argument.cookie());
    if (argument.value().isNull()) {
        out.putInt8(1);   // 1 means: no value
        return;
    }
    out.putInt8(0);
    putValue(out, argument.value().value());
}

// Serves both the arguments of an item and the members of an object; an empty list is just the
// length byte 00.
void putArguments(konx::OutStream                        &out,
                  const std::pmr::vector<nyqt::Argument> &arguments)
{
    out.putLength(int(arguments.size()));
    for (const nyqt::Argument &argument : arguments) {
        putArgument(out, argument);
    }
}

// Writes the id and then the content it calls for. An array of the integer 5 and an undefined
// value gives 00 0E, 02, 00 00 00 00 00 05, FF FF.
void putValue(konx::OutStream &out, const nyqt::Value &value)
{
    typedef nyqt::Value V;
    // Put before the switch, so an undefined value is complete with its id and needs no case
    // below.
    out.putInt16(value.selectionId());
    switch (value.selectionId()) {
      case V::e_SELECTION_ID_INTEGER:
        out.putInt32(value.integer());
        break;
      case V::e_SELECTION_ID_BOOLEAN:
        out.putInt8(value.boolean() ? 1 : 0);
        break;
      case V::e_SELECTION_ID_STRING:
        out.putString(value.string());
        break;
      case V::e_SELECTION_ID_REAL:
        out.putFloat64(value.real());
        break;
      case V::e_SELECTION_ID_DATE:
        out.putDateTz(value.date());
        break;
      case V::e_SELECTION_ID_TIME:
        // The 1 is the format version, which the reader passes to its gets as well.
        out.putTimeTz(value.time(), 1);
        break;
      case V::e_SELECTION_ID_DATETIME:
        out.putDatetimeTz(value.datetime(), 1);
        break;
      case V::e_SELECTION_ID_DATETIME_INTERVAL:
        out.putInt64(value.datetimeInterval());
        break;
      case V::e_SELECTION_ID_INTEGER64:
        out.putInt64(value.integer64());
        break;
      case V::e_SELECTION_ID_DECIMAL64:
        out.putString(value.decimal64());
        break;
      case V::e_SELECTION_ID_ERROR:
        out.putInt64(value.error().code());
        out.putString(value.error().message());
        break;
      case V::e_SELECTION_ID_BINARY:
        out.putString(value.binary());
        break;
      case V::e_SELECTION_ID_UDT:
        out.putString(value.udt());
        break;
      case V::e_SELECTION_ID_OBJECT:
        putArguments(out, value.object());
        break;
      case V::e_SELECTION_ID_ARRAY:
        out.putLength(int(value.array().size()));
        // Each element carries its own id, so the elements of one array may be of different kinds.
        for (const nyqt::Value &element : value.array()) {
            putValue(out, element);
        }
        break;
    }
}

}  // namespace

KonxArchiveWriter::KonxArchiveWriter(StreamBufPtr      buffer,
                                     kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_streamBuf(std::move(buffer))
{
}

KonxArchiveWriter::~KonxArchiveWriter() = default;

kyrma::ManagedPtr<tucp::ArchiveWriter> KonxArchiveWriter::make(
                                               StreamBufPtr      buffer,
                                               kyrma::Allocator *allocator)
{
    // The writer's own memory needs a real allocator, so null is resolved before the call.
    return kyrma::ManagedPtrUtil::make<KonxArchiveWriter>(
        kyrma::DefaultAllocator::orDefault(allocator), std::move(buffer),
        allocator);
}

// Puts the id first, since the reader chooses the fields by it. An undefined item matches no case
// and ends after these two bytes.
int KonxArchiveWriter::write(const nyqt::ArchiveItem &item)
{
    typedef nyqt::ArchiveItem I;
    // The stream object lasts for one item, so its valid state starts anew with each call; the
    // buffer beneath it is shared by all of them.
    konx::OutStream out(d_streamBuf.get());
    out.putInt16(item.selectionId());
    switch (item.selectionId()) {
      case I::e_SELECTION_ID_ARCHIVE_HEADER: {
        const nyqt::ArchiveHeader &header = item.archiveHeader();
        out.putString(header.version());
        out.putDatetimeTz(header.startLocalTime(), 1);
        out.putInt64(header.startTimestamp());
        out.putInt64(header.timestampFrequency());
      } break;
      case I::e_SELECTION_ID_FUNCTION_REGISTRATION: {
        const nyqt::FunctionRegistration &r = item.functionRegistration();
        out.putInt32(r.functionCookie());
        out.putString(r.functionName());
        out.putString(r.functionType());
      } break;
      case I::e_SELECTION_ID_ARGUMENT_REGISTRATION:
        out.putInt32(item.argumentRegistration().cookie());
        out.putString(item.argumentRegistration().name());
        break;
      case I::e_SELECTION_ID_FUNCTION_CALL:
        out.putInt32(item.functionCall().instanceCookie());
        out.putInt32(item.functionCall().functionCookie());
        out.putInt64(item.functionCall().startTimestamp());
        break;
      case I::e_SELECTION_ID_FUNCTION_DATA:
        putArguments(out, item.functionData().args());
        break;
      case I::e_SELECTION_ID_FUNCTION_RETURN:
        out.putInt64(item.functionReturn().finishTimestamp());
        break;
    }
    // The puts are not checked one by one; this single test decides the result. Bytes put before a
    // failure are not taken back.
    return out.isValid() ? 0 : -1;
}

}  // namespace tuca
