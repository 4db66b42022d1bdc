#include <vusa_spoolrecords.h>

#include <vusa_gdistructtest.t.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <wingdi_print.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vusa_spoolrecords_test {
namespace {

using namespace vusa_gdistructtest;
using vusa::Spool;
using vusa::SpoolRecords;

// Reads the probe argument into `*doc`, first filled with markers so that
// what the read leaves shows.
Probe::Conversion readInto(Spool::DocInfo *doc)
{
    return [doc](kemd::ManagedDatum *result, const kemd::Datum &value,
                 const meft::ObjectPath *path) {
        doc->documentName = u"#";
        doc->output       = u"#";
        doc->datatype     = u"#";
        doc->type         = -99;
        SpoolRecords::readDocInfo(result, doc, value, path);
    };
}

TEST(SpoolRecordsTest, ADocumentRecordWithNameAndTypeOnly)
{
    Probe          probe;
    Spool::DocInfo doc;
    EXPECT_EQ("nil", probe.run("probe({documentName: 'Report', type: 0})", readInto(&doc)));
    EXPECT_EQ(u"Report", doc.documentName);
    EXPECT_EQ(u"", doc.output);
    EXPECT_EQ(u"", doc.datatype);
    EXPECT_EQ(0, doc.type);

    EXPECT_EQ("nil", probe.run("probe({documentName: 'R', output: 'C:/out.prn', "
                               "datatype: 'RAW', type: 1, other: 5})",
                               readInto(&doc)));
    EXPECT_EQ(u"C:/out.prn", doc.output);
    EXPECT_EQ(u"RAW", doc.datatype);
    EXPECT_EQ(1, doc.type);
}

TEST(SpoolRecordsTest, FalsyOptionalStringsStayEmpty)
{
    Probe          probe;
    Spool::DocInfo doc;
    for (const char *falsy : {"''", "null", "undefined", "false", "0", "0.0"}) {
        const std::string source = std::string("probe({documentName: 'd', type: 2, output: ")
                                   + falsy + ", datatype: " + falsy + "})";
        EXPECT_EQ("nil", probe.run(source, readInto(&doc))) << falsy;
        EXPECT_EQ(u"", doc.output) << falsy << ": printing goes to the printer";
        EXPECT_EQ(u"", doc.datatype) << falsy;
    }
    EXPECT_EQ("error -1: Type Error: expected 'string', but received 'integer' from "
              "arguments[0].output",
              probe.run("probe({documentName: 'd', type: 2, output: 7})", readInto(&doc)))
        << "a truthy non-string fails";
}

TEST(SpoolRecordsTest, TheFirstFailingKeyEndsTheRead)
{
    struct Case {
        const char *object;
        const char *error;
    } const cases[] = {
        {"{documentName: 'd'}",
         "error -1: Type Error: expected 'int', but received 'undefined' from arguments[0].type"},
        {"{type: 0}", "error -1: Type Error: expected 'string', but received 'undefined' from "
                      "arguments[0].documentName"},
        {"{documentName: 5, type: 0}",
         "error -1: Type Error: expected 'string', but received 'integer' from "
         "arguments[0].documentName"},
        {"{documentName: 'd', type: 1.5}",
         "error -1: Type Error: expected 'int', but received 'double' from arguments[0].type"},
        {"{documentName: 'd', type: 4294967296}",
         "error -1: Type Error: expected 'int', but received 'double' from arguments[0].type"},
        {"{documentName: 'd', type: '1'}",
         "error -1: Type Error: expected 'int', but received 'string' from arguments[0].type"},
    };
    Probe          probe;
    Spool::DocInfo doc;
    for (const Case &c : cases) {
        EXPECT_EQ(c.error, probe.run(std::string("probe(") + c.object + ")", readInto(&doc)))
            << c.object;
    }
    // Without a name, "type" is not read.
    probe.run("probe({type: 3})", readInto(&doc));
    EXPECT_EQ(-99, doc.type);
    EXPECT_EQ("nil", probe.run("probe({documentName: 'd', type: 1.0})", readInto(&doc)));
    EXPECT_EQ(1, doc.type);
    EXPECT_EQ("nil", probe.run("probe({documentName: 'd', type: -2147483648})", readInto(&doc)));
    EXPECT_EQ(-2147483647 - 1, doc.type);
    EXPECT_EQ("error 1: Expected: object but received: string from arguments[0]",
              probe.run("probe('document')", readInto(&doc)));
}

TEST(SpoolRecordsTest, TheTypeAsA64BitIntegerIsTakenInRangeOnly)
{
    Values         values;
    Spool::DocInfo doc;
    for (const auto &[number, ok] : {std::pair{std::int64_t(7), true},
                                     std::pair{std::int64_t(4294967296LL), false}}) {
        kemd::ManagedDatum error;
        SpoolRecords::readDocInfo(
            &error, &doc, values(M({{"documentName", S("d")}, {"type", L(number)}})), nullptr);
        EXPECT_EQ(ok, error.datum().type() != kemd::Datum::e_ERROR) << number;
        if (ok) {
            EXPECT_EQ(number, doc.type);
        }
    }
}

TEST(SpoolRecordsTest, PrinterRecordsNameOnlyWhatIsThere)
{
    std::vector<Spool::PrinterInfo4> printers(3);
    printers[0].printerName = u"Office";
    printers[0].attributes  = 64;
    printers[1].printerName = u"Remote";
    printers[1].serverName  = u"\\\\server";
    printers[1].attributes  = 16;
    printers[2].printerName = u"bad\xD800name";
    printers[2].attributes  = 0x80000000u;

    kemd::ManagedDatum result;
    SpoolRecords::writePrinterInfos(&result, printers);
    EXPECT_EQ("[{printerName: 'Office', attributes: i64}, "
              "{printerName: 'Remote', serverName: '\\\\server', attributes: i16}, "
              "{printerName: 'bad?name', attributes: i-2147483648}]",
              describe(result));

    SpoolRecords::writePrinterInfos(&result, {});
    EXPECT_EQ("[]", describe(result)) << "no printers: an empty array";
}

// An enumeration buffer as the spooler packs it: the entries, then the
// names they point at.
struct EnumBuffer {
    std::vector<std::byte> bytes;

    typedef std::vector<std::pair<std::u16string, std::u16string>> Printers;

    explicit EnumBuffer(const Printers &printers, std::size_t slack = 0)
    {
        std::size_t size = printers.size() * sizeof(PRINTER_INFO_4W) + slack;
        for (const auto &[name, server] : printers) {
            for (const std::u16string *text : {&name, &server}) {
                size += text->empty() ? 0 : (text->size() + 1) * sizeof(char16_t);
            }
        }
        bytes.resize(size);
        std::byte *names = bytes.data() + printers.size() * sizeof(PRINTER_INFO_4W);
        for (std::size_t i = 0; i < printers.size(); ++i) {
            PRINTER_INFO_4W entry = {};
            entry.Attributes      = DWORD(i + 1);
            for (auto [text, field] : {std::pair{&printers[i].first, &entry.pPrinterName},
                                       std::pair{&printers[i].second, &entry.pServerName}}) {
                if (text->empty()) {
                    continue;
                }
                *field = reinterpret_cast<LPWSTR>(names);
                std::memcpy(names, text->c_str(), (text->size() + 1) * sizeof(char16_t));
                names += (text->size() + 1) * sizeof(char16_t);
            }
            std::memcpy(bytes.data() + i * sizeof entry, &entry, sizeof entry);
        }
    }

    PRINTER_INFO_4W entry(std::size_t i) const
    {
        PRINTER_INFO_4W out;
        std::memcpy(&out, bytes.data() + i * sizeof out, sizeof out);
        return out;
    }
    void setEntry(std::size_t i, const PRINTER_INFO_4W &in)
    {
        std::memcpy(bytes.data() + i * sizeof in, &in, sizeof in);
    }
};

TEST(SpoolRecordsTest, PrinterEntriesAreReadFromTheBufferTheyCameIn)
{
    EnumBuffer buffer(EnumBuffer::Printers{{u"Office", u""}, {u"Hall", u"\\\\print"}});
    std::vector<Spool::PrinterInfo4> printers;
    ASSERT_EQ(0, SpoolRecords::readPrinterInfos(&printers, buffer.bytes, 2));
    ASSERT_EQ(2u, printers.size());
    EXPECT_EQ(u"Office", printers[0].printerName);
    EXPECT_EQ(u"", printers[0].serverName) << "a null server name";
    EXPECT_EQ(u"\\\\print", printers[1].serverName);
    EXPECT_EQ(2u, printers[1].attributes);

    printers.clear();
    EnumBuffer unnamed(EnumBuffer::Printers{{u"", u""}, {u"", u""}});
    EXPECT_EQ(0, SpoolRecords::readPrinterInfos(&printers, unnamed.bytes, 1000))
        << "a count past the buffer reads what the buffer holds";
    EXPECT_EQ(2u, printers.size());
    printers.clear();
    EXPECT_EQ(0, SpoolRecords::readPrinterInfos(&printers, {}, 3));
    EXPECT_TRUE(printers.empty());
}

TEST(SpoolRecordsTest, APrinterNameOutsideTheBufferOrWithoutItsEndFailsTheRead)
{
    const std::u16string outside = u"elsewhere";
    struct Case {
        const char *what;
        std::function<void(EnumBuffer *)> spoil;
    } const cases[] = {
        {"a name elsewhere",
         [&outside](EnumBuffer *b) {
             PRINTER_INFO_4W e = b->entry(0);
             e.pPrinterName     = const_cast<LPWSTR>(outside.c_str());
             b->setEntry(0, e);
         }},
        {"a name past the end",
         [](EnumBuffer *b) {
             PRINTER_INFO_4W e = b->entry(0);
             e.pServerName     = reinterpret_cast<LPWSTR>(b->bytes.data() + b->bytes.size());
             b->setEntry(0, e);
         }},
        {"a name at an odd byte",
         [](EnumBuffer *b) {
             PRINTER_INFO_4W e = b->entry(0);
             e.pPrinterName    = reinterpret_cast<LPWSTR>(
                 reinterpret_cast<std::byte *>(e.pPrinterName) + 1);
             b->setEntry(0, e);
         }},
        {"no zero unit before the end",
         [](EnumBuffer *b) {
             b->bytes[b->bytes.size() - 1] = std::byte{0x41};
             b->bytes[b->bytes.size() - 2] = std::byte{0x41};
         }},
    };
    for (const Case &c : cases) {
        EnumBuffer buffer(EnumBuffer::Printers{{u"Office", u""}});
        c.spoil(&buffer);
        std::vector<Spool::PrinterInfo4> printers;
        EXPECT_EQ(-1, SpoolRecords::readPrinterInfos(&printers, buffer.bytes, 1)) << c.what;
    }
}

// The bytes of TYPE values, as a driver writes them.
template <class TYPE>
std::vector<std::byte> bytesOf(const std::vector<TYPE> &values)
{
    std::vector<std::byte> out(values.size() * sizeof(TYPE));
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

std::vector<std::byte> namesOf(const std::vector<std::u16string> &names, std::size_t units)
{
    std::vector<std::byte> out(names.size() * units * 2);
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::memcpy(out.data() + i * units * 2, names[i].data(),
                    std::min(names[i].size(), units) * 2);
    }
    return out;
}

TEST(SpoolRecordsTest, CapabilityArraysInTheirElementForms)
{
    const std::u16string full24(24, u'n');
    struct Case {
        int                    capability;
        std::vector<std::byte> buffer;
        int                    count;
        const char            *expected;
    } const cases[] = {
        {DC_PAPERSIZE, bytesOf<LONG>({2100, 2970, 2159, 2794}), 2,
         "[{x: i2100, y: i2970}, {x: i2159, y: i2794}]"},
        {DC_BINS, bytesOf<WORD>({1, 65535}), 2, "[i1, i65535]"},
        {DC_ENUMRESOLUTIONS, bytesOf<LONG>({300, 300, 600, 600}), 2, "[i300, i300, i600, i600]"},
        {DC_BINNAMES, namesOf({u"Upper", full24}, 24), 2,
         "['Upper', 'nnnnnnnnnnnnnnnnnnnnnnnn']"},
        {DC_PAPERNAMES, namesOf({u"A4"}, 64), 1, "['A4']"},
        {DC_MEDIAREADY, namesOf({u"Plain"}, 64), 1, "['Plain']"},
        {DC_PERSONALITY, namesOf({u"PCL"}, 32), 1, "['PCL']"},
        {DC_MEDIATYPES, bytesOf<DWORD>({1, 0xFFFFFFFFu}), 2, "[i1, l4294967295]"},
        {DC_NUP, bytesOf<DWORD>({1, 2, 4}), 3, "[i1, i2, i4]"},
        {DC_BINS, bytesOf<WORD>({7}), 0, "[]"},
        {DC_BINS, bytesOf<WORD>({7, 8}), 9, "[i7, i8]"},  // no more than the buffer holds
        {DC_PAPERNAMES, namesOf({u"cut"}, 64), -1, "[]"},
    };
    for (const Case &c : cases) {
        kemd::ManagedDatum result;
        SpoolRecords::writeCapabilities(&result, c.capability, c.buffer, c.count);
        EXPECT_EQ(c.expected, describe(result)) << c.capability;
    }
}

TEST(SpoolRecordsTest, OnlyTheArrayCapabilitiesHaveAnElementSize)
{
    const std::pair<int, int> sizes[] = {
        {DC_PAPERSIZE, 8},  {DC_BINS, 2},          {DC_BINNAMES, 48},     {DC_ENUMRESOLUTIONS, 8},
        {DC_FILEDEPENDENCIES, 128}, {DC_PAPERNAMES, 128}, {DC_MEDIAREADY, 128},
        {DC_MEDIATYPENAMES, 128}, {DC_PERSONALITY, 64}, {DC_NUP, 4}, {DC_MEDIATYPES, 4},
        {DC_PAPERS, 0},     {DC_COPIES, 0},        {DC_FIELDS, 0},        {12345, 0},
    };
    for (const auto &[capability, size] : sizes) {
        EXPECT_EQ(size, SpoolRecords::capabilityElementSize(capability)) << capability;
    }
}

}  // namespace
}  // namespace vusa_spoolrecords_test
