/*
 * Prints the decoded header records for logs and tests and gives message types their names. The
 * print methods share one pattern: a `kemb::Printer` is built on the stream with the caller's
 * level and indentation, started, handed the fields in a fixed order, and ended. They read the
 * record's fields and nothing else, so they show what a loader stored, including the zeros of a
 * record that was never filled. The stream is returned so that calls can be chained.
 */
#include <moqmsg_headers.h>

#include <kemb_printer.h>

#include <ostream>

namespace moqmsg {

// Takes an int because the type comes from a byte of the message, which may hold a number that is
// not in the enumeration. The switch has no default case; such numbers fall through to the text at
// the end.
const char *MessageType::toString(int value)
{
    switch (value) {
      case e_CONTROL:          return "CONTROL";
      case e_UPDATE:           return "UPDATE";
      case e_RECAP:            return "RECAP";
      case e_HEARTBEAT:        return "HEARTBEAT";
      case e_PREFIXED_CONTROL: return "PREFIXED_CONTROL";
    }
    return "(* UNKNOWN *)";
}

std::ostream &CommonHeader::print(std::ostream &stream, int level, int spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printer.printAttribute("headerLength", headerLength);
    printer.printAttribute("totalLength", totalLength);
    printer.printAttribute("version", version);
    // Printed as the raw number, not through MessageType::toString, so an unknown type stays
    // visible.
    printer.printAttribute("type", type);
    printer.printAttribute("optionsLength", optionsLength);
    printer.end();
    return stream;
}

std::ostream &UpdateHeader::print(std::ostream &stream, int level, int spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printer.printAttribute("headerSize", headerSize);
    printer.printAttribute("modelId", modelId);
    printer.printAttribute("sequenceId", sequenceId);
    printer.printAttribute("numGroups", numGroups);
    printer.printAttribute("deleteAll", deleteAll);
    printer.end();
    return stream;
}

std::ostream &RecapHeader::print(std::ostream &stream, int level, int spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printer.printAttribute("headerSize", headerSize);
    printer.printAttribute("requestId", requestId);
    printer.printAttribute("modelId", modelId);
    printer.printAttribute("beginSequenceId", beginSequenceId);
    printer.printAttribute("endSequenceId", endSequenceId);
    printer.printAttribute("numGroups", numGroups);
    printer.printAttribute("final", final);
    printer.printAttribute("empty", empty);
    printer.printAttribute("deleteAll", deleteAll);
    printer.end();
    return stream;
}

std::ostream &OperationsHeader::print(std::ostream &stream, int level, int spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printer.printAttribute("headerSize", headerSize);
    printer.printAttribute("recordMapLength", recordMapLength);
    printer.printAttribute("numRecords", numRecords);
    // For a version-0 delete-all this shows -1, and `deleteAll` below shows true.
    printer.printAttribute("deletesLength", deletesLength);
    printer.printAttribute("numColumns", numColumns);
    printer.printAttribute("deleteAll", deleteAll);
    printer.end();
    return stream;
}

std::ostream &GroupHeader::print(std::ostream &stream, int level, int spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printer.printAttribute("headerSize", headerSize);
    printer.printAttribute("groupId", groupId);
    printer.printAttribute("groupLength", groupLength);
    printer.end();
    return stream;
}

std::ostream &OptionHeader::print(std::ostream &stream, int level, int spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printer.printAttribute("headerSize", headerSize);
    printer.printAttribute("optionType", optionType);
    printer.printAttribute("contentLength", contentLength);
    printer.end();
    return stream;
}

}  // namespace moqmsg
