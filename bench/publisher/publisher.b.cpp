// The script publisher's live path: C cell updates of a published table in
// one publish interval, then the interval's tick, beside the same updates
// written without the buffer, in one run.
//   buffered  the table -> a `tukx::BufferTableTransformer` (buffering,
//             smart updates), released once per interval by
//             `mejx::MoqPublisher::tick` -> the writer
//   direct    the table -> the writer, each update its own event
// The writer stands in for the broker's publishing table observer (not
// built yet): per table event one `moqsdk::DefaultPublishingContext` on a
// model with a counting subscriber, one record per updated cell with its
// row id and its value.
// C from 10^3 to 10^6; the table has C rows ("same") or 10^6 rows ("big"),
// so that the cost per interval shows whether it grows with the changed
// cells or with the table.  Benchmarks:
//   interval/<buffered|direct>/<same|big>/C
// The ratios buffered / direct are printed at the end beside the goal
// (<= 1.3), with the time per changed cell.

#include <mejx_moqpublisher.h>

#include <moqsdk_defaultpublishingcontext.h>
#include <moqsdk_model.h>
#include <moqsdk_sdkutil.h>
#include <moqsdk_testutil.h>
#include <moxu_atomicvalidator.h>
#include <moxu_symbol.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>
#include <tukp_tableobserver.h>
#include <tukt_tableevent.h>
#include <tukx_buffertabletransformer.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <benchsupport_ratioreporter.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace bench_publisher {
namespace {

const int k_SIZES[] = {1000, 10000, 100000, 1000000};
const int k_BIG     = 1000000;

// Writes every updated cell of an event into the model as one message.
class Writer : public tukp::TableObserver {
  public:
    Writer(const tukp::Table *table, std::shared_ptr<moqsdk::Model> model)
    : d_table_p(table)
    , d_model(std::move(model))
    {}

    void setEventPending(const tukp::Table *) override {}
    bool isEventPending() const override { return false; }
    void processEvent(const tukp::Table *, const tukt::TableEvent &event) override
    {
        moqsdk::DefaultPublishingContext context(d_model);
        const std::int32_t field = context.fieldIndex("px");
        kemd::ManagedDatum value;
        for (const tukt::CellRange &range : event.cellUpdates) {
            for (int row = range.rowStart; row < range.rowStart + range.rowCount; ++row) {
                context.addRecord(moqap::PublishingContext::RecordId(std::int32_t(row)));
                d_table_p->getValue(&value, row, 1);
                context.setInt(field, value.datum().theInteger());
            }
        }
    }

  private:
    const tukp::Table             *d_table_p;
    std::shared_ptr<moqsdk::Model> d_model;
};

struct Fixture {
    kuwb::PooledBlobBufferFactory            blobs{1 << 16};
    moqit::RecordPool<moqit::SubscriberData> pool;
    moqsdk::TestSubscriber                   subscriber{"S", false};
    std::shared_ptr<tukb::BasicTable>        table = std::make_shared<tukb::BasicTable>();
    std::shared_ptr<moqsdk::Model>           model;

    explicit Fixture(int rows)
    {
        const tukp::ColumnInfo infos[] = {tukp::ColumnInfo("id", tukp::ColumnType::e_UNKNOWN),
                                          tukp::ColumnInfo("px", tukp::ColumnType::e_UNKNOWN)};
        table->insertCols(0, infos, 2);
        table->appendRows(rows);
        moqsdk::ModelParameters p;
        p.modelId           = 1;
        p.descriptor.name   = moxu::Symbol("bench");
        p.fields            = {"px"};
        p.blobBufferFactory = &blobs;
        p.dataPool          = &pool;
        model               = std::make_shared<moqsdk::Model>(std::move(p));
        model->setSubscriber(&subscriber);
    }
    ~Fixture() { model->setStopped(); }
};

std::vector<int> scatteredRows(int count, int rows)
{
    std::mt19937     rng(31 + count);
    std::vector<int> result;
    for (int i = 0; i < count; ++i) {
        result.push_back(int(rng() % unsigned(rows)));
    }
    return result;
}

std::string name(const char *side, const char *shape, int n)
{
    return std::string("interval/") + side + "/" + shape + "/" + std::to_string(n);
}

void registerAll()
{
    for (const int n : k_SIZES) {
        for (const bool big : {false, true}) {
            const int   rows  = big ? k_BIG : n;
            const char *shape = big ? "big" : "same";
            benchmark::RegisterBenchmark(
                name("buffered", shape, n).c_str(), [n, rows](benchmark::State &state) {
                    Fixture f(rows);
                    auto    buffer = std::make_shared<tukx::BufferTableTransformer>(
                        nullptr, kyrma::ManagedPtrUtil::share<tukp::Table>(f.table));
                    buffer->setSmartUpdates(true);
                    buffer->enableBuffering();
                    Writer writer(buffer.get(), f.model);
                    buffer->appendObserver(&writer);
                    auto token = std::make_shared<moxu::AtomicValidator>();
                    const std::vector<int> cells = scatteredRows(n, rows);
                    int                    tick  = 0;
                    for (auto _ : state) {
                        ++tick;
                        for (const int row : cells) {
                            f.table->setValue(row, 1, kemd::Datum::createInteger(tick));
                        }
                        mejx::MoqPublisher::tick(token, buffer.get());
                    }
                    buffer->removeObserver(&writer);
                    token->invalidate();
                    state.SetItemsProcessed(state.iterations() * n);
                });
            benchmark::RegisterBenchmark(
                name("direct", shape, n).c_str(), [n, rows](benchmark::State &state) {
                    Fixture f(rows);
                    Writer  writer(f.table.get(), f.model);
                    f.table->appendObserver(&writer);
                    const std::vector<int> cells = scatteredRows(n, rows);
                    int                    tick  = 0;
                    for (auto _ : state) {
                        ++tick;
                        for (const int row : cells) {
                            f.table->setValue(row, 1, kemd::Datum::createInteger(tick));
                        }
                    }
                    f.table->removeObserver(&writer);
                    state.SetItemsProcessed(state.iterations() * n);
                });
        }
    }
}

}  // namespace
}  // namespace bench_publisher

int main(int argc, char **argv)
{
    ++moqsdk::SdkUtil::warningSuppressionCount;
    bench_publisher::registerAll();
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nbuffered / direct (goal <= 1.3), ns per changed cell:\n");
    for (const char *shape : {"same", "big"}) {
        for (const int n : bench_publisher::k_SIZES) {
            const auto pair = reporter.pair(bench_publisher::name("buffered", shape, n),
                                            bench_publisher::name("direct", shape, n));
            if (pair) {
                std::printf("  %-4s %8d  ratio %.3f  buffered %.1f  direct %.1f\n", shape, n,
                            pair->ratio(), pair->ours / n, pair->theirs / n);
            }
        }
    }
    return 0;
}
