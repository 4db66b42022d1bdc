#include <vusa_spoolrecords.h>

#include <vusa_gdistructtest.t.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <string>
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

}  // namespace
}  // namespace vusa_spoolrecords_test
