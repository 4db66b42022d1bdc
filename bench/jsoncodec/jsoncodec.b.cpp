// Decoding and encoding one JSON document (nested objects, an array of 1000
// records, strings and numbers) with the typed JSON codec, into and from a
// hand-written generated-style type and an aggregate of the same shape,
// beside RapidJSON parsing the same text into its DOM and reading the same
// fields, and writing the same structure with its Writer, in one run.
// Prints the ratios ours / RapidJSON at the end, the aggregate rows with
// their verdict beside the goal.

#include <benchsupport_ratioreporter.h>

#include <kofjsn_decoder.h>
#include <kofjsn_decoderoptions.h>
#include <kofjsn_encoder.h>
#include <kofjsn_encoderoptions.h>

#include <kezm_aggregate.h>
#include <kezm_codecvalue.h>

#include <konm_elemtype.h>
#include <konm_fielddesc.h>
#include <konm_recorddef.h>
#include <konm_schema.h>

#include <kofber_testtypes.t.h>

#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace bench_jsoncodec {
namespace {

using kofber::FormattingMode;
using kofber::MemberInfo;
using kofber_test::SequenceBase;

// Measures the typed JSON codec on one document, held once as the plain structs below and once as
// a schema-driven aggregate, against RapidJSON doing the same job by hand. makeDocument supplies
// the values and encodeText turns them into the shared text that the decode benchmarks read
// through a TextBuf; the codec's encode benchmarks write into a SinkBuf. main first checks that
// both forms survive decoding, then registers and runs the benchmarks and prints the ratios. The
// structs, makeSchema, decodeTheirs and encodeTheirs each spell out the same fields, so a new
// field has to be added to all of them.
constexpr int k_RECORDS = 1000;

struct Header : SequenceBase<Header> {
    int         version = 0;
    std::string source;

    // One entry per member, in the order each uses: position, name, and the length of the name, as
    // 7 for "version". The length is written by hand and has to follow a renamed member.
    static constexpr MemberInfo k_INFO[] = {
        {0, "version", 7, "", 0},
        {1, "source", 6, "", 0},
    };
    // Calls f on each member with its entry and stops at the first non-zero result, which it
    // returns. S is deduced, so one body serves a const object for encoding and a mutable one for
    // decoding.
    template <class S, class F>
    static int each(S &s, F &&f)
    {
        int rc = f(s.version, k_INFO[0]);
        return rc ? rc : f(s.source, k_INFO[1]);
    }
};

struct Record : SequenceBase<Record> {
    std::string key;
    int         value = 0;
    double      score = 0;
    bool        flag  = false;

    static constexpr MemberInfo k_INFO[] = {
        {0, "key", 3, "", 0},
        {1, "value", 5, "", 0},
        {2, "score", 5, "", 0},
        {3, "flag", 4, "", 0},
    };
    template <class S, class F>
    static int each(S &s, F &&f)
    {
        // The assignments in the || chain run from left to right until one is non-zero. If f
        // returns 1 for value, score and flag are not visited and 1 is returned; if all succeed,
        // rc ends as 0.
        int rc = 0;
        (void)((rc = f(s.key, k_INFO[0])) || (rc = f(s.value, k_INFO[1]))
               || (rc = f(s.score, k_INFO[2])) || (rc = f(s.flag, k_INFO[3])));
        return rc;
    }
};

struct Document : SequenceBase<Document> {
    int                 id = 0;
    std::string         name;
    Header              header;
    std::vector<Record> records;

    static constexpr MemberInfo k_INFO[] = {
        {0, "id", 2, "", 0},
        {1, "name", 4, "", 0},
        {2, "header", 6, "", 0},
        {3, "records", 7, "", 0},
    };
    // Passes header and records to f as whole members; going down into their own fields is left to
    // f.
    template <class S, class F>
    static int each(S &s, F &&f)
    {
        int rc = 0;
        (void)((rc = f(s.id, k_INFO[0])) || (rc = f(s.name, k_INFO[1]))
               || (rc = f(s.header, k_INFO[2]))
               || (rc = f(s.records, k_INFO[3])));
        return rc;
    }
};

// Gives the same values on each call, which lets main compare texts and lets the encode benchmarks
// build their own copy.
Document makeDocument()
{
    Document d;
    d.id             = 4242;
    d.name           = "inventory snapshot";
    d.header.version = 3;
    d.header.source  = "warehouse/north";
    d.records.resize(k_RECORDS);
    for (int i = 0; i < k_RECORDS; ++i) {
        Record &r = d.records[i];
        r.key     = "item-" + std::to_string(i);
        // Mixes signs and digit counts: record 0 gets -5000, record 135 gets -5 and record 999
        // gets 31963.
        r.value   = i * 37 - 5000;
        // Steps of a quarter, from 0.5 to 250.25, which a double holds exactly, so rounding plays
        // no part in the round trip.
        r.score   = i * 0.25 + 0.5;
        r.flag    = i % 3 == 0;
    }
    return d;
}

// The aggregate schema of the same shape.
std::shared_ptr<konm_Schema> makeSchema()
{
    typedef konm_ElemType T;
    auto           schema = std::make_shared<konm_Schema>();
    konm_FieldDesc integer(T::INT), string(T::STRING), real(T::DOUBLE),
        flag(T::BOOL), list(T::LIST), table(T::TABLE);
    // Scalar fields have no record definition of their own; header and records pass theirs
    // instead.
    const konm_RecordDef *none   = nullptr;
    // Header and Record are created before Document because its fields refer to them.
    konm_RecordDef       *header = schema->createRecord("Header",
                                                         konm_RecordDef::SEQUENCE);
    header->appendField(integer, none, "version");
    header->appendField(string, none, "source");
    konm_RecordDef *record = schema->createRecord("Record",
                                                  konm_RecordDef::SEQUENCE);
    record->appendField(string, none, "key");
    record->appendField(integer, none, "value");
    record->appendField(real, none, "score");
    record->appendField(flag, none, "flag");
    konm_RecordDef *document = schema->createRecord("Document",
                                                    konm_RecordDef::SEQUENCE);
    document->appendField(integer, none, "id");
    document->appendField(string, none, "name");
    // LIST holds a single nested record and TABLE a sequence of them, matching the Header and
    // std::vector<Record> members of the struct.
    document->appendField(list, header, "header");
    document->appendField(table, record, "records");
    return schema;
}

std::string encodeText(const Document &d)
{
    kofjsn::Encoder        encoder;
    kofjsn::EncoderOptions options;
    std::stringbuf         out;
    encoder.encode(&out, d, &options);
    return out.str();
}

// A stream buffer over a fixed text, rewound before each use.
class TextBuf : public std::streambuf {
  public:
    // Keeps its own copy of the text, so the argument need not outlive it. The get area is still
    // empty here: until rewind is called, a reader finds the end of input at once.
    explicit TextBuf(const std::string &text) : d_text(text) {}
    void rewind()
    {
        char *b = d_text.data();
        // The whole text becomes the get area. With no underflow override, reaching its end is
        // reported as end of file.
        setg(b, b, b + d_text.size());
    }

  private:
    std::string d_text;
};

// A growable output buffer kept across iterations.
class SinkBuf : public std::streambuf {
  public:
    SinkBuf() : d_block(1 << 20) {}
    // Starts writing at the front again but keeps the block at the size it has reached, so later
    // iterations need not grow it again.
    void        rewind() { setp(d_block.data(), d_block.data() + d_block.size()); }
    std::size_t written() const { return std::size_t(pptr() - pbase()); }

  protected:
    // Runs when the block is full and doubles it. From 1048576 bytes it goes to 2097152, the write
    // position returns to offset 1048576, c is stored there, and written() gives 1048577.
    int_type overflow(int_type c) override
    {
        // Read before the resize, which may move the block and leave the old pointers dangling.
        const std::size_t used = written();
        d_block.resize(d_block.size() * 2);
        setp(d_block.data(), d_block.data() + d_block.size());
        // setp puts the write position back at the start, so it must be moved past the bytes
        // already there. pbump takes an int, which bounds the size this buffer can handle.
        pbump(int(used));
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        // Reports success even when c is end of file, a call that grows the block and stores
        // nothing.
        return traits_type::not_eof(c);
    }

  private:
    std::vector<char> d_block;
};

const std::string &text()
{
    // Built on the first call and shared from then on. main asks for it before any benchmark runs,
    // so its cost stays out of the timings.
    static const std::string s_text = encodeText(makeDocument());
    return s_text;
}

const std::shared_ptr<konm_Schema> &schema()
{
    static const std::shared_ptr<konm_Schema> s_schema = makeSchema();
    return s_schema;
}

void decodeOurs(benchmark::State &state)
{
    TextBuf                buf(text());
    kofjsn::DecoderOptions options;
    // Lives across iterations, so its strings and vector can reuse their memory; decodeTheirs
    // fills a Document kept in the same way.
    Document               d;
    for (auto _ : state) {
        buf.rewind();
        kofjsn::Decoder decoder;
        if (decoder.decode(&buf, &d, &options)) {
            state.SkipWithError("decode failed");
        }
        benchmark::DoNotOptimize(d.records.back().score);
    }
}

void decodeAggregate(benchmark::State &state)
{
    TextBuf                buf(text());
    kofjsn::DecoderOptions options;
    kezm_Aggregate         aggregate;
    // The name has to match the record created in makeSchema.
    aggregate.initByName(schema(), "Document", -1);
    for (auto _ : state) {
        buf.rewind();
        kofjsn::Decoder decoder;
        // Wraps the aggregate's data for the decoder; the aggregate itself is set up once and
        // decoded into again on each pass.
        kezm_CodecValue value(aggregate.rawData());
        if (decoder.decode(&buf, &value, &options)) {
            state.SkipWithError("decode failed");
        }
    }
}

// Copies every field out of the DOM, so that it ends with the same filled struct as decodeOurs
// instead of stopping at the parse.
void decodeTheirs(benchmark::State &state)
{
    const std::string &t = text();
    Document           d;
    for (auto _ : state) {
        rapidjson::Document dom;
        dom.Parse(t.data(), t.size());
        d.id          = dom["id"].GetInt();
        d.name        = dom["name"].GetString();
        const auto &h = dom["header"];
        d.header.version = h["version"].GetInt();
        d.header.source  = h["source"].GetString();
        const auto &records = dom["records"].GetArray();
        // Sized first, because the loop below assigns by index in step with the array.
        d.records.resize(records.Size());
        std::size_t i = 0;
        for (const auto &r : records) {
            Record &out = d.records[i++];
            out.key     = r["key"].GetString();
            out.value   = r["value"].GetInt();
            out.score   = r["score"].GetDouble();
            out.flag    = r["flag"].GetBool();
        }
        benchmark::DoNotOptimize(d.records.back().score);
    }
}

void encodeOurs(benchmark::State &state)
{
    const Document         d = makeDocument();
    kofjsn::EncoderOptions options;
    SinkBuf                buf;
    // Kept across iterations, unlike the decoders above, which are made afresh on each pass.
    kofjsn::Encoder        encoder;
    for (auto _ : state) {
        buf.rewind();
        if (encoder.encode(&buf, d, &options)) {
            state.SkipWithError("encode failed");
        }
        benchmark::DoNotOptimize(buf.written());
    }
}

void encodeAggregate(benchmark::State &state)
{
    kezm_Aggregate         aggregate;
    // Filled by decoding the shared text, so it encodes the same content as the other two without
    // setting the fields one by one.
    aggregate.initByName(schema(), "Document", -1);
    {
        TextBuf                buf(text());
        kofjsn::DecoderOptions options;
        kofjsn::Decoder        decoder;
        kezm_CodecValue        value(aggregate.rawData());
        buf.rewind();
        decoder.decode(&buf, &value, &options);
    }
    kofjsn::EncoderOptions options;
    SinkBuf                buf;
    kofjsn::Encoder        encoder;
    for (auto _ : state) {
        buf.rewind();
        if (encoder.encode(&buf, kezm_CodecValue(aggregate.rawData()),
                           &options)) {
            state.SkipWithError("encode failed");
        }
        benchmark::DoNotOptimize(buf.written());
    }
}

void encodeTheirs(benchmark::State &state)
{
    const Document          d = makeDocument();
    rapidjson::StringBuffer out;
    for (auto _ : state) {
        // Empties the buffer but keeps its memory, as SinkBuf::rewind does for the codec.
        out.Clear();
        // A Writer is finished after one complete root value, so each pass makes a new one over
        // the same buffer.
        rapidjson::Writer<rapidjson::StringBuffer> w(out);
        w.StartObject();
        w.Key("id");
        w.Int(d.id);
        w.Key("name");
        // The length is passed along, which spares the writer a scan for the terminator.
        w.String(d.name.data(), rapidjson::SizeType(d.name.size()));
        w.Key("header");
        w.StartObject();
        w.Key("version");
        w.Int(d.header.version);
        w.Key("source");
        w.String(d.header.source.data(),
                 rapidjson::SizeType(d.header.source.size()));
        w.EndObject();
        w.Key("records");
        w.StartArray();
        for (const Record &r : d.records) {
            w.StartObject();
            w.Key("key");
            w.String(r.key.data(), rapidjson::SizeType(r.key.size()));
            w.Key("value");
            w.Int(r.value);
            w.Key("score");
            w.Double(r.score);
            w.Key("flag");
            w.Bool(r.flag);
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
        benchmark::DoNotOptimize(out.GetSize());
    }
}

// Registered by main rather than at start-up, so that a program holding
// several benchmarks registers only the one it runs.
void registerBenchmarks()
{
    // main rebuilds these names from decode or encode plus Ours, Aggregate or Theirs; a renamed
    // benchmark would drop out of the printed ratios.
    benchmark::RegisterBenchmark("decodeOurs", decodeOurs);
    benchmark::RegisterBenchmark("decodeAggregate", decodeAggregate);
    benchmark::RegisterBenchmark("decodeTheirs", decodeTheirs);
    benchmark::RegisterBenchmark("encodeOurs", encodeOurs);
    benchmark::RegisterBenchmark("encodeAggregate", encodeAggregate);
    benchmark::RegisterBenchmark("encodeTheirs", encodeTheirs);
}

}  // namespace
}  // namespace bench_jsoncodec

int main(int argc, char **argv)
{
    using namespace bench_jsoncodec;
    // Both kinds of value must carry the whole document.
    {
        TextBuf                buf(text());
        kofjsn::DecoderOptions options;
        kofjsn::Decoder        decoder;
        Document               d;
        buf.rewind();
        kezm_Aggregate aggregate;
        aggregate.initByName(schema(), "Document", -1);
        kezm_CodecValue value(aggregate.rawData());
        kofjsn::Decoder decoder2;
        TextBuf         buf2(text());
        buf2.rewind();
        // Decoding returns non-zero on failure. The size test comes before records[999] so that
        // the index is valid; the literals 999 and "item-999" go with k_RECORDS = 1000 and must
        // change with it. Encoding d again and comparing texts covers every field of the struct,
        // while for the aggregate only the number of records is checked.
        if (decoder.decode(&buf, &d, &options) || d.records.size() != k_RECORDS
            || d.records[999].key != "item-999"
            || decoder2.decode(&buf2, &value, &options)
            || aggregate.field("records").length() != k_RECORDS
            || encodeText(d) != text()) {
            std::fprintf(stderr, "round trip failed\n");
            return 1;
        }
    }
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The goal (within 2x of RapidJSON) is set for the aggregate rows; the
    // generated types show what the codec itself costs.
    const double k_AGGREGATE_GOAL = 2;
    for (const char *what : {"decode", "encode"}) {
        const std::string theirs = std::string(what) + "Theirs";
        for (const char *kind : {"Ours", "Aggregate"}) {
            // Empty unless both sides were measured, so a run with a filter prints only the ratios
            // it has.
            if (auto p = reporter.pair(std::string(what) + kind, theirs)) {
                std::printf("%s %s / RapidJSON: %.2f", what, kind, p->ratio());
                if (std::string(kind) == "Aggregate") {
                    // A ratio of 1.50 prints met and 2.10 prints missed; the verdict is only
                    // printed and does not affect the exit code.
                    std::printf("  goal <= %.2f %s", k_AGGREGATE_GOAL,
                                p->ratio() <= k_AGGREGATE_GOAL ? "met" : "missed");
                }
                std::printf("\n");
            }
        }
    }
    return 0;
}
