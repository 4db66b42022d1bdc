#ifndef INCLUDED_KOFXML_TESTREQUESTS_T
#define INCLUDED_KOFXML_TESTREQUESTS_T

// A small generated-style request family described to the encoder through
// hand-written `CodecValueRef` fillers, shared by the tests of the value
// reference, the printer and the encoder.

#include <kofxml_codecvalueref.h>

#include <kofber_memberinfo.h>

#include <kemt_datetimetz.h>

#include <optional>
#include <string>
#include <vector>

namespace kofxml_testrequests {

using kofxml::CodecValueRef;
using FM = kofber::FormattingMode;

enum Severity { e_LOW = 1, e_HIGH = 2 };

inline const CodecValueRef::EnumeratorName k_SEVERITY_NAMES[] = {
    {1, "LOW"}, {2, "HIGH"}};

inline int fillSeverity(CodecValueRef *target, const void *data)
{
    target->describeEnumeration(*static_cast<const int *>(data),
                                k_SEVERITY_NAMES, 2);
    return 0;
}

struct Detail {
    std::string key;
    int         code = 0;
};

inline const kofber::MemberInfo k_DETAIL_MEMBERS[] = {
    {1, "key", 3, "", FM::e_ATTRIBUTE},
    {2, "code", 4, "", FM::e_DEFAULT}};

inline int fillDetailMember(CodecValueRef *target, const void *data, int id)
{
    const auto *detail = static_cast<const Detail *>(data);
    switch (id) {
      case 1: return CodecValueRef::fillString(target, &detail->key);
      case 2: return CodecValueRef::fillInt(target, &detail->code);
      default: return -1;
    }
}

inline int fillDetail(CodecValueRef *target, const void *data)
{
    target->describeSequence(2, k_DETAIL_MEMBERS, &fillDetailMember,
                             "Detail", data);
    return 0;
}

struct Report {
    std::string                name;
    std::optional<std::string> note;
    std::vector<Detail>        details;
    std::vector<int>           codes;
    int                        severity = e_LOW;
    kemt::DatetimeTz           when;
    std::vector<char>          blob;
};

inline const kofber::MemberInfo k_REPORT_MEMBERS[] = {
    {1, "name", 4, "", FM::e_ATTRIBUTE},
    {2, "note", 4, "", FM::e_NILLABLE},
    {3, "detail", 6, "", FM::e_DEFAULT},
    {4, "codes", 5, "", FM::e_LIST},
    {5, "severity", 8, "", FM::e_DEFAULT},
    {6, "when", 4, "", FM::e_DEFAULT},
    {7, "blob", 4, "", FM::e_BASE64}};

inline int fillReportMember(CodecValueRef *target, const void *data, int id)
{
    const auto *report = static_cast<const Report *>(data);
    switch (id) {
      case 1:
        return CodecValueRef::fillString(target, &report->name);
      case 2:
        return CodecValueRef::fillNullableString(target, &report->note);
      case 3:
        target->describeArray(int(report->details.size()), sizeof(Detail),
                              &fillDetail, report->details.data());
        return 0;
      case 4:
        target->describeArray(int(report->codes.size()), sizeof(int),
                              &CodecValueRef::fillInt, report->codes.data());
        return 0;
      case 5:
        return fillSeverity(target, &report->severity);
      case 6:
        return CodecValueRef::fillDatetimeTz(target, &report->when);
      case 7:
        target->describeByteArray(&report->blob);
        return 0;
      default:
        return -1;
    }
}

inline int fillReport(CodecValueRef *target, const void *data)
{
    target->describeSequence(7, k_REPORT_MEMBERS, &fillReportMember,
                             "Report", data);
    return 0;
}

// A choice of a report or a plain ping text.
struct Request {
    int         selection = -1;   // -1, 1 report, 2 ping
    Report      report;
    std::string ping;
};

inline const kofber::MemberInfo k_REQUEST_SELECTIONS[] = {
    {1, "report", 6, "", FM::e_DEFAULT},
    {2, "ping", 4, "", FM::e_DEFAULT}};

inline int fillReportSelection(CodecValueRef *target, const void *data)
{
    return fillReport(target, &static_cast<const Request *>(data)->report);
}

inline int fillPingSelection(CodecValueRef *target, const void *data)
{
    return CodecValueRef::fillString(
        target, &static_cast<const Request *>(data)->ping);
}

inline int fillRequest(CodecValueRef *target, const void *data)
{
    const auto *request = static_cast<const Request *>(data);
    switch (request->selection) {
      case 1:
        target->describeChoice(&k_REQUEST_SELECTIONS[0],
                               &fillReportSelection, "Request", data);
        return 0;
      case 2:
        target->describeChoice(&k_REQUEST_SELECTIONS[1], &fillPingSelection,
                               "Request", data);
        return 0;
      default:
        target->describeChoice(nullptr, nullptr, "Request", data);
        return 0;
    }
}

}  // namespace kofxml_testrequests

#endif
