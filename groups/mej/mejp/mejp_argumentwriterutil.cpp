/*
 * Copies a script value, read through a `zuku::Reader`, into a `tucp::ArgumentWriter` under an
 * argument name. The public entry points end in `writeReaderValue`, which starts a recursive walk
 * at depth 0 and turns a conversion failure into a log warning. In the walk, `writeNested` writes
 * scalars directly and passes arrays and maps to `writeContainer`, which calls it back for the
 * children one level deeper. `install` registers `writeValue` as the script object writer of
 * `tukp::InstrumentorArguments`.
 */
#include <mejp_argumentwriterutil.h>

#include <tukp_instrumentorarguments.h>

#include <tucp_argumentwriter.h>

#include <zuku_reader.h>
#include <zukt_conversionexception.h>

#include <kemd_datum.h>
#include <kemma_localsequentialallocator.h>

#include <kivl_log.h>

#include <memory_resource>
#include <string>
#include <vector>

namespace mejp {
namespace {

KIVL_LOG_SET_CATEGORY("MEJP.ARGUMENTWRITERUTIL");

// Declared ahead because it and `writeContainer` call each other.
void writeNested(tucp::ArgumentWriter *writer,
                 const char           *name,
                 const zuku::Reader   &reader,
                 int                   depth);

void writeContainer(tucp::ArgumentWriter *writer,
                    const char           *name,
                    const zuku::Reader   &reader,
                    int                   depth)
{
    // Checked before the container is begun, so one that is too deep leaves no entry, only the
    // warning. Were the limit 2, `[[[1]]]` would come out as `[[]]`: the arrays at depths 0 and 1
    // are begun, the one at depth 2 is cut. This also ends the recursion for a value that contains
    // itself.
    if (depth >= ArgumentWriterUtil::k_MAX_DEPTH) {
        KIVL_LOGF_WARN("argument '%s' nested deeper than %d: cut", name,
                       ArgumentWriterUtil::k_MAX_DEPTH);
        return;
    }
    if (reader.type() == zuku::Reader::e_ARRAY) {
        kyrma::ManagedPtr<tucp::ArgumentWriter> nested =
                                                     writer->beginArray(name);
        const int length = reader.length();
        for (int i = 0; i < length; ++i) {
            // Elements have no name of their own, so they are written under an empty one.
            writeNested(nested.get(), "", reader.element(i), depth + 1);
        }
        return;
    }
    kyrma::ManagedPtr<tucp::ArgumentWriter> nested = writer->beginObject(name);
    kemma::LocalSequentialAllocator<4096> arena(reader.allocator());
    // Declared after the arena so that it is destroyed first. The strings take their memory from
    // the arena too, and stay alive while the loop passes their `c_str()` down.
    std::pmr::vector<std::pmr::string>    names(&arena);
    reader.propertyNames(&names);
    for (const std::pmr::string &property : names) {
        writeNested(nested.get(), property.c_str(), reader.property(property),
                    depth + 1);
    }
}

void writeNested(tucp::ArgumentWriter *writer,
                 const char           *name,
                 const zuku::Reader   &reader,
                 int                   depth)
{
    switch (reader.type()) {
      case zuku::Reader::e_NULL:
        writer->writeDatum(name, kemd::Datum::createNull());
        break;
      case zuku::Reader::e_INT:
        writer->writeInt(name, reader.asInt());
        break;
      case zuku::Reader::e_INT64:
        writer->writeInt64(name, reader.asInt64());
        break;
      case zuku::Reader::e_DOUBLE:
        writer->writeDouble(name, reader.asDouble());
        break;
      case zuku::Reader::e_STRING:
        writer->writeString(name, reader.asString());
        break;
      case zuku::Reader::e_BOOL:
        writer->writeBool(name, reader.asBool());
        break;
      case zuku::Reader::e_DATE:
        writer->writeDate(name, reader.asDate());
        break;
      case zuku::Reader::e_TIME:
        writer->writeTime(name, reader.asTime());
        break;
      case zuku::Reader::e_DATETIME:
        writer->writeDatetime(name, reader.asDatetime());
        break;
      case zuku::Reader::e_DATETIME_INTERVAL:
        writer->writeDatetimeInterval(name, reader.asDatetimeInterval());
        break;
      case zuku::Reader::e_ARRAY:
      case zuku::Reader::e_MAP:
        writeContainer(writer, name, reader, depth);
        break;
      case zuku::Reader::e_FUNCTION:
        writer->writeString(name, "<function>");
        break;
      // A value of another type is left out without a record.
      default:
        break;
    }
}

}  // close unnamed namespace

// What was written before a conversion failed stays in the writer: if the second of three elements
// throws, the first is kept and the third is never tried. Other exceptions reach the caller.
void ArgumentWriterUtil::writeReaderValue(tucp::ArgumentWriter *writer,
                                          const char           *name,
                                          const zuku::Reader   &reader)
{
    try {
        writeNested(writer, name, reader, 0);
    }
    catch (const zukt::ConversionException &exception) {
        // The message is printed by its length, so it need not end in a null character.
        KIVL_LOGF_WARN("argument '%s' not fully written: %.*s", name,
                       int(exception.message().size()),
                       exception.message().data());
    }
}

void ArgumentWriterUtil::writeValue(tucp::ArgumentWriter *writer,
                                    const char           *name,
                                    zukp::ScriptObject   *object,
                                    kyrma::Allocator     *scratch)
{
    writeReaderValue(writer, name, zuku::Reader(scratch, object));
}

void ArgumentWriterUtil::writeScriptValue(
                                       tukp::InstrumentorArguments *arguments,
                                       const char                  *name,
                                       const zuku::Reader          &reader)
{
    // Reads the same value, path and owner through a second reader whose allocator is this local
    // arena, so `writeContainer` gets the arena, not the caller's allocator, behind its own buffer
    // at the top level.
    kemma::LocalSequentialAllocator<5120> arena(reader.allocator());
    zuku::Reader local(&arena, reader.value(), reader.path(), reader.owner());
    writeReaderValue(arguments->writer(), name, local);
}

void ArgumentWriterUtil::install()
{
    // Passed as a plain function pointer, so the signature of `writeValue` must stay the one this
    // setter takes.
    tukp::InstrumentorArguments::setScriptObjectWriter(&writeValue);
}

}  // namespace mejp
