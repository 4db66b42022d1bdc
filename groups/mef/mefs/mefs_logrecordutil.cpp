#include <mefs_logrecordutil.h>

#include <mefs_memoutstream.h>

#include <kivl_record.h>
#include <kivl_severity.h>
#include <kivl_userfields.h>

#include <konm_elemref.h>
#include <konm_list.h>

#include <kemt_datetime.h>
#include <kemt_iso8601millisecondutil.h>

#include <kemma_localsequentialallocator.h>

#include <charconv>
#include <ostream>

namespace mefs {
namespace {

// The string of user field `index`, or null when it is not a set string.
const std::pmr::string *stringField(const kivl_UserFields &fields, int index)
{
    if (fields.type(index) != kivl_UserFields::e_STRING) {
        return nullptr;
    }
    const kivl_UserFields::FieldRef &ref = fields.fieldRef(index);
    konm_ConstElemRef element = ref.list->elemRef(ref.index);
    if (element.isNull()) {
        return nullptr;
    }
    return static_cast<const std::pmr::string *>(element.data());
}

// Length of the valid UTF-8 sequence at the start of `text`, 0 if none.
std::size_t utf8SequenceLength(std::string_view text)
{
    const unsigned char b0 = static_cast<unsigned char>(text[0]);
    std::size_t   length;
    unsigned      min;
    unsigned      cp;
    if (b0 < 0x80) {
        return 1;
    }
    else if ((b0 & 0xE0) == 0xC0) { length = 2; min = 0x80;    cp = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { length = 3; min = 0x800;   cp = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { length = 4; min = 0x10000; cp = b0 & 0x07; }
    else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (0xD800 <= cp && cp <= 0xDFFF)) {
        return 0;
    }
    return length;
}

void printString(std::ostream &out, std::string_view text)
{
    static const char k_HEX[] = "0123456789abcdef";
    out.put('"');
    while (!text.empty()) {
        const char c = text[0];
        const std::size_t n = utf8SequenceLength(text);
        if (n == 0) {
            out << "\\ufffd";
            text.remove_prefix(1);
            continue;
        }
        if (n == 1) {
            switch (c) {
              case '"':  out << "\\\""; break;
              case '\\': out << "\\\\"; break;
              case '\b': out << "\\b";  break;
              case '\f': out << "\\f";  break;
              case '\n': out << "\\n";  break;
              case '\r': out << "\\r";  break;
              case '\t': out << "\\t";  break;
              default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out << "\\u00" << k_HEX[(c >> 4) & 0xF] << k_HEX[c & 0xF];
                }
                else {
                    out.put(c);
                }
            }
        }
        else {
            out.write(text.data(), std::streamsize(n));
        }
        text.remove_prefix(n);
    }
    out.put('"');
}

// Integers as plain digits, whatever the stream's locale.
template <class INTEGER>
void printInteger(std::ostream &out, INTEGER value)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.write(buffer, result.ptr - buffer);
}

}  // close unnamed namespace

const std::pmr::string *LogRecordUtil::findUserField(const kivl_Record &record,
                                                     std::string_view   name)
{
    const kivl_UserFields &fields = record.userFields();
    for (int i = 0; i + 1 < fields.length(); i += 2) {
        const std::pmr::string *key = stringField(fields, i);
        if (key && std::string_view(*key) == name) {
            return stringField(fields, i + 1);
        }
    }
    return nullptr;
}

void LogRecordUtil::printJson(std::ostream            &stream,
                              const kivl_Record       &record,
                              const ApplicationSource &source)
{
    const kivl_RecordAttributes &fixed = record.fixedFields();
    kemma::LocalSequentialAllocator<1024> scratch;
    MemOutStream out(&scratch);

    out << "{\"processID\":";
    printInteger(out, fixed.processID());
    out << ",\"threadID\":";
    printInteger(out, fixed.threadID());
    out << ",\"level\":";
    printString(out, kivl_Severity::toAscii(fixed.severity()));
    out << ",\"category\":";
    printString(out, fixed.category());
    out << ",\"message\":";
    std::string_view message = fixed.messageRef();
    if (!message.empty() && message.back() == '\0') {
        message.remove_suffix(1);
    }
    printString(out, message);

    if (const std::pmr::string *data = findUserField(record, k_CONSOLE_DATA)) {
        out << ",\"source\":\"SCRIPT\",\"scriptData\":";
        printString(out, *data);
        if (const std::pmr::string *descriptor =
                                        findUserField(record, k_DESCRIPTOR)) {
            out << ",\"applications\":[";
            printString(out, *descriptor);
            out << ']';
        }
    }
    else {
        out << ",\"source\":\"NATIVE\",\"applications\":[";
        kyrma::ManagedPtr<ApplicationList> list;
        if (source) {
            list = source();
        }
        if (list) {
            bool first = true;
            for (const std::string &entry : *list) {
                if (!first) {
                    out << ',';
                }
                first = false;
                printString(out, entry);
            }
        }
        out << ']';
    }

    char      time[kemt::Iso8601MillisecondUtil::k_MAX_STRLEN];
    const int n = kemt::Iso8601MillisecondUtil::generateDatetime(
                                                   time, fixed.timestamp());
    out << ",\"timestamp\":\"";
    out.write(time, n);
    out << "\"}";
    stream.write(out.data(), std::streamsize(out.length()));
}

}  // namespace mefs
