#include <pvud_algorithmadaptor.h>

#include <pvud_fakealgorithm.t.h>
#include <pvud_hostadaptor.h>
#include <pvud_itablewriter.h>
#include <pvud_tableadaptors.h>
#include <pvud_testsupport.t.h>

#include <tuzxa_propertybag.h>

#include <tukb_basictable.h>

#include <tukt_tableevent.h>

#include <kemd_manageddatum.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

typedef std::vector<std::string> Lines;

class AlgorithmAdaptorTest : public ::testing::Test {
  protected:
    kyrma::TestAllocator                d_ta;
    std::shared_ptr<kyrma::Allocator>   d_holder{&d_ta, [](kyrma::Allocator *) {}};
    std::shared_ptr<pvud_test::Context> d_context = std::make_shared<pvud_test::Context>();
    pvud_test::FakeAlgorithm            d_algorithm;
    tukb::BasicTable                    d_prices;
    tukb::BasicTable                    d_output;
    pvud_test::Host                     d_host;

    void SetUp() override
    {
        pvud_test::fill(&d_prices, {"price"}, tukp::ColumnType::e_DOUBLE,
                        {{kemd::Datum::createDouble(1)}});
        d_host.readers["prices"] = &d_prices;
        d_host.output            = &d_output;
    }
};

TEST_F(AlgorithmAdaptorTest, HoldsOneReferenceAndRecordsItsConstruction)
{
    d_context->setLevel(2);
    {
        pvud::AlgorithmAdaptor adaptor(&d_algorithm, d_context, d_holder);
        EXPECT_EQ(2u, d_algorithm.count);
        EXPECT_EQ(1, adaptor.objectId());
        EXPECT_EQ((Lines{"begin 1 AlgorithmAdaptor 1", "end call"}), d_context->takeLog());
    }
    EXPECT_EQ(1u, d_algorithm.count);
    EXPECT_EQ(0, d_ta.numBytesInUse());
}

TEST_F(AlgorithmAdaptorTest, QueriesForwardAndAreRecorded)
{
    pvud::AlgorithmAdaptor adaptor(&d_algorithm, d_context, d_holder);
    d_context->setLevel(2);
    EXPECT_EQ(2, adaptor.numDependencies()) << "the result code is not looked at";
    EXPECT_EQ("t\xc3\xa4" "ble1", adaptor.getDependency(1));
    EXPECT_EQ(1, adaptor.numOutputColumns());
    EXPECT_EQ("t\xc3\xa4" "ble0", adaptor.getOutputColumnName(0));
    EXPECT_EQ((Lines{"begin 1 numDependencies 0", "int 'value' 2", "release", "end call",
                     "begin 1 getDependency 0", "int 'index' 1", "string 'value' t\xc3\xa4" "ble1",
                     "release", "end call",
                     "begin 1 numOutputColumns 0", "int 'value' 1", "release", "end call",
                     "begin 1 getOutputColumnName 0", "int 'column' 0",
                     "string 'value' t\xc3\xa4" "ble0", "release", "end call"}),
              d_context->takeLog());

    d_context->setLevel(3);
    d_algorithm.nameResult = E_FAIL;
    EXPECT_EQ("", adaptor.getDependency(0)) << "a failed name is empty";
    EXPECT_EQ((Lines{"begin 1 getDependency 5", "end call"}), d_context->takeLog());
}

TEST_F(AlgorithmAdaptorTest, FeaturesAreBooleansAndTheFirstSaysWhoManagesTheRows)
{
    pvud::AlgorithmAdaptor adaptor(&d_algorithm, d_context, d_holder);
    d_context->setLevel(2);
    kemd::ManagedDatum value(&d_ta);
    d_algorithm.feature.vt      = VT_BOOL;
    d_algorithm.feature.boolVal = VARIANT_TRUE;
    EXPECT_TRUE(adaptor.getAlgorithmFeature(&value, 0));
    EXPECT_TRUE(value.datum().theBoolean());
    EXPECT_TRUE(adaptor.managingRows());
    EXPECT_EQ((Lines{"begin 1 getAlgorithmFeature 0", "int 'id' 0", "bool 'value' true",
                     "release", "end call"}),
              d_context->takeLog());

    d_algorithm.feature.boolVal = VARIANT_FALSE;
    EXPECT_TRUE(adaptor.getAlgorithmFeature(&value, 1));
    EXPECT_FALSE(value.datum().theBoolean());
    EXPECT_TRUE(adaptor.managingRows()) << "only feature 0 says who manages the rows";

    d_algorithm.featureResult = E_FAIL;
    value.adopt(kemd::Datum::createInteger(5));
    EXPECT_FALSE(adaptor.getAlgorithmFeature(&value, 0)) << "a failed answer";
    EXPECT_EQ(5, value.datum().theInteger());
    EXPECT_TRUE(adaptor.managingRows());

    // The writer a managing algorithm gets is recorded as the managed one.
    d_algorithm.featureResult   = S_OK;
    d_algorithm.feature.boolVal = VARIANT_TRUE;
    adaptor.getAlgorithmFeature(&value, 0);
    ASSERT_TRUE(adaptor.bind(&d_host, 0));
    d_context->takeLog();
    ITableWriter *writer = nullptr;
    ASSERT_EQ(S_OK, d_algorithm.hosts.back()->getOutputTable(&writer));
    const Lines log = d_context->takeLog();
    ASSERT_LE(2u, log.size());
    EXPECT_EQ("string 'name' ManagedOutputTable", log[1]);
    writer->Release();
    d_algorithm.releaseAll();
}

TEST_F(AlgorithmAdaptorTest, PreBindAlwaysMakesANewHostAndBindKeepsIt)
{
    pvud::AlgorithmAdaptor adaptor(&d_algorithm, d_context, d_holder);
    pvud_test::Host        other;
    EXPECT_TRUE(adaptor.bind(&d_host, 0));
    EXPECT_TRUE(adaptor.bind(&d_host, 0));
    EXPECT_TRUE(adaptor.bind(&d_host, 1));
    EXPECT_TRUE(adaptor.bind(&other, 1));
    ASSERT_EQ(4u, d_algorithm.hosts.size());
    EXPECT_NE(d_algorithm.hosts[0], d_algorithm.hosts[1]) << "phase 0 twice: two hosts";
    EXPECT_EQ(d_algorithm.hosts[1], d_algorithm.hosts[2]) << "phase 1, same host: kept";
    EXPECT_NE(d_algorithm.hosts[2], d_algorithm.hosts[3]) << "phase 1, new host: new";
    EXPECT_EQ(&other, adaptor.hostAdaptor()->host());
    EXPECT_EQ((std::vector<LONG>{0, 0, 1, 1}), d_algorithm.phases);

    d_algorithm.bindResult = S_FALSE;
    EXPECT_TRUE(adaptor.bind(&other, 1)) << "any success binds";
    d_algorithm.bindResult = E_FAIL;
    EXPECT_FALSE(adaptor.bind(&other, 1));
    d_algorithm.releaseAll();
}

TEST_F(AlgorithmAdaptorTest, UpdatesCarryTheReaderAndTheEventRecord)
{
    pvud::AlgorithmAdaptor adaptor(&d_algorithm, d_context, d_holder);
    tukt::TableEvent       none;
    adaptor.update(&d_prices, none);  // before any binding
    ASSERT_TRUE(adaptor.bind(&d_host, 0));
    adaptor.update(&d_prices, none);  // the plug-in asked for no reader yet
    ASSERT_TRUE(adaptor.bind(&d_host, 1));
    ASSERT_NE(nullptr, d_algorithm.reader);

    const tukt::IndexRange inserts[] = {{0, 1}};
    const tukt::IndexMove  moves[]   = {{4, 1, 2}};
    const tukt::IndexRange ranges[]  = {{7, 7}};
    const tukt::CellRange  cells[]   = {{0, 1, 0, 1}, {2, 3, 4, 5}};
    tukt::TableEvent       event;
    event.rowInserts       = {inserts, 1};
    event.rowMoves         = {moves, 1};
    event.rowMoveRanges    = {ranges, 1};  // the two-field form is not passed
    event.cellUpdates      = {cells, 2};
    adaptor.beginUpdate();
    adaptor.update(&d_prices, event);
    adaptor.update(&d_output, event);  // a table the plug-in never asked for
    adaptor.update(nullptr, event);
    adaptor.endUpdate();
    EXPECT_EQ(1, d_algorithm.begins);
    EXPECT_EQ(1, d_algorithm.ends);

    ASSERT_EQ(5u, d_algorithm.updateReaders.size());
    EXPECT_EQ(nullptr, d_algorithm.updateReaders[0]);
    EXPECT_EQ(nullptr, d_algorithm.updateReaders[1]);
    EXPECT_EQ(d_algorithm.reader, d_algorithm.updateReaders[2]);
    EXPECT_EQ(nullptr, d_algorithm.updateReaders[3]);
    EXPECT_EQ(nullptr, d_algorithm.updateReaders[4]);
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 0, 0, 0}), d_algorithm.updateRecords[0]);
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 1, 4, 1, 2, 1, 0, 1, 2, 0, 1, 0, 1, 2, 3, 4, 5}),
              d_algorithm.updateRecords[2]);
    EXPECT_EQ((std::vector<bool>{true, true, true, true, false, false, false}),
              d_algorithm.nullSpans)
        << "spans without elements are null";
    d_algorithm.releaseAll();
}

TEST_F(AlgorithmAdaptorTest, UnbindDetachesTheHostBeforeTellingThePlugIn)
{
    pvud::AlgorithmAdaptor adaptor(&d_algorithm, d_context, d_holder);
    ASSERT_TRUE(adaptor.bind(&d_host, 0));
    IAlgorithmHost *host = d_algorithm.hosts.back();
    EXPECT_EQ(S_OK, host->requestCompute());
    adaptor.compute();
    adaptor.unbind();
    EXPECT_EQ(1, d_algorithm.computes);
    EXPECT_EQ(1, d_algorithm.unbinds);
    EXPECT_EQ(S_FALSE, host->requestCompute()) << "the host ignores the plug-in after unbind";
    EXPECT_EQ(1, d_host.computeRequests.load());
    EXPECT_EQ(2, static_cast<pvud::AlgorithmHostComAdaptor *>(host)->refCount())
        << "alive while the plug-in holds it";
    d_algorithm.releaseAll();
}

TEST_F(AlgorithmAdaptorTest, PropertiesAreShownForTheCallOnly)
{
    pvud::AlgorithmAdaptor adaptor(&d_algorithm, d_context, d_holder);
    tuzxa::PropertyBag     bag(&d_ta);
    bag.addProperty()->setName("a");
    bag.addProperty()->setName("b");
    EXPECT_EQ(-1, adaptor.setProperties(&bag));
    EXPECT_EQ(2, d_algorithm.propertyCount);
}

TEST_F(AlgorithmAdaptorTest, WithoutAnAlgorithmEverythingIsNeutral)
{
    pvud::AlgorithmAdaptor adaptor(nullptr, d_context, d_holder);
    kemd::ManagedDatum     value(&d_ta);
    EXPECT_FALSE(adaptor.bind(&d_host, 0));
    EXPECT_FALSE(adaptor.getAlgorithmFeature(&value, 0));
    EXPECT_EQ(0, adaptor.numDependencies());
    EXPECT_EQ(0, adaptor.numOutputColumns());
    EXPECT_EQ("", adaptor.getDependency(0));
    EXPECT_EQ("", adaptor.getOutputColumnName(0));
    EXPECT_EQ(-1, adaptor.setProperties(nullptr));
    tukt::TableEvent event;
    adaptor.beginUpdate();
    adaptor.update(&d_prices, event);
    adaptor.endUpdate();
    adaptor.compute();
    adaptor.unbind();
    EXPECT_TRUE(adaptor.hostAdaptor()->isDetached());
}

}  // close unnamed namespace
