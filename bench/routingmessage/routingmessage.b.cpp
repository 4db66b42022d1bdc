// Routing messages written and read the way the host link does it, beside
// the same fields as length-delimited records through protobuf's coded
// streams (no generated code), paired in one run.  Each message is a
// REQUEST with a 30-byte URL, a RequestGroup and a Timeout option and one
// payload of <payload> bytes (64 B to 1 MiB); 64 of them travel back to back.
//
// - Build/<payload>: element writers and buildMessage, each message appended
//   to a chained output (ours, scratch blobs reused from message to message:
//   an area's buffer that no message took a share of is written again);
//   the records into one reused flat buffer (protobuf: as our pooled buffers
//   are, so that neither side pays for fresh memory per round).  Ours copies
//   a payload of up to 1 KiB beside the header and shares the buffers of a
//   larger one; protobuf copies the bytes: that is how each writes.
// - BuildInPlace/<payload>: the same messages written by one
//   wybp::MessageBuilder straight onto the chained output; protobuf as above.
// - Parse/<payload>: the chained stream (4096-byte buffers) cut with
//   extractMessage, each header loaded, options and payloads walked (the
//   iterators given the loaded header) and their values read (ours); the
//   records read field by field (protobuf).
//   Neither side copies the URL or the payload (ours reads them in place,
//   protobuf through its direct buffer pointer); both copy the group id.
//
// Counters: ours_ns and protobuf_ns per message and ratio (ours / theirs;
// below 1: ours is faster).  After the run the median of the per-round
// ratios is printed per row beside its goal.

#include <wybp_messagebuilder.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>
#include <wybp_optionsiterator.h>
#include <wybp_payloaditerator.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <benchsupport_pairedratios.h>

#include <benchmark/benchmark.h>

#ifdef SORVEL_BENCH_WITH_PROTOBUF
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#endif

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bench_routingmessage {
namespace {

const int         k_MESSAGES = 64;
// Made on first use, not at start-up: a program holding several
// benchmarks would make it for every one of them.
const std::string &requestUrl()
{
    static const std::string s_url(30, 'u');
    return s_url;
}

const std::string &requestGroup()
{
    static const std::string s_group = "request-group-0001";
    return s_group;
}

kuwb::PooledBlobBufferFactory &factory()
{
    static kuwb::PooledBlobBufferFactory s_factory(4096);
    return s_factory;
}

// The RequestGroup option content: descriptor (id at word 1) and the id.
std::string groupContent()
{
    std::string content(4, '\0');
    const int   words = int(requestGroup().size()) / 4 + 1;
    content[0]        = 1;
    content[1]        = char(words);
    content += requestGroup();
    content.append(words * 4 - requestGroup().size(), char(words * 4 - requestGroup().size()));
    return content;
}

// The scratch areas of one writer, reused from message to message.
struct Scratch {
    kuwb::Blob options{&factory()};
    kuwb::Blob payloads{&factory()};
    kuwb::Blob message{&factory()};
};

void buildOne(kuwb::Blob        *out,
              Scratch           *scratch,
              const kuwb::Blob  &body,
              const std::string &group,
              std::uint32_t      id)
{
    const char timeout[4] = {0, 0, 0, 30};
    scratch->options.removeAllKeepingUnsharedBuffers();
    scratch->payloads.removeAllKeepingUnsharedBuffers();
    wybp::MessageUtil::appendOption(&scratch->options, 34, group.data(),
                                    int(group.size()));
    wybp::MessageUtil::appendOption(&scratch->options, 37, timeout, 4);
    wybp::MessageUtil::appendPayload(&scratch->payloads, 0, body);
    wybp::MessageUtil::buildMessage(&scratch->message,
                                    wybp::MessageHeader::e_REQUEST, 1, id,
                                    requestUrl(), 0, 0, scratch->options,
                                    scratch->payloads);
    kuwb::BlobUtil::append(out, scratch->message);
}

void buildInPlace(wybp::MessageBuilder *builder,
                  const kuwb::Blob     &body,
                  const std::string    &group,
                  std::uint32_t         id)
{
    const char timeout[4] = {0, 0, 0, 30};
    builder->start(wybp::MessageHeader::e_REQUEST, 1, id, requestUrl(), 0, 0);
    builder->addOption(34, group.data(), int(group.size()));
    builder->addOption(37, timeout, 4);
    builder->addPayload(0, body);
    builder->finish();
}

// Cuts every message out of `*input` and reads all its fields; returns a
// sum that depends on all of them.
long long parseAll(kuwb::Blob *input)
{
    kuwb::Blob message(&factory());
    long long  sum    = 0;
    int        needed = 0;
    while (wybp::MessageUtil::extractMessage(&message, &needed, input)
           && message.length() > 0) {
        wybp::MessageHeader header;
        if (wybp::MessageUtil::loadHeader(&header, message) != 0) {
            return -1;
        }
        sum += header.requestId + header.url.size();
        wybp::OptionsIterator options;
        options.init(message, header);
        for (bool more = options.hasCurrent(); more; more = options.next()) {
            int kind = 0;
            options.type(&kind);
            if (kind == 34) {
                char             buffer[64];
                std::string_view id;
                options.requestGroupId(&id, buffer, sizeof buffer);
                sum += id.size();
            }
            else if (kind == 37) {
                options.loadValue();
                sum += options.timeoutSeconds();
            }
        }
        wybp::PayloadIterator payloads;
        payloads.init(message, header);
        for (bool more = payloads.hasCurrent(); more; more = payloads.next()) {
            sum += payloads.contentLength();
        }
    }
    return sum;
}

#ifdef SORVEL_BENCH_WITH_PROTOBUF
using google::protobuf::io::CodedInputStream;
using google::protobuf::io::CodedOutputStream;
using google::protobuf::io::StringOutputStream;

std::uint32_t stringSize(int field, std::size_t length)
{
    return CodedOutputStream::VarintSize32(std::uint32_t(field << 3 | 2))
           + CodedOutputStream::VarintSize32(std::uint32_t(length))
           + std::uint32_t(length);
}

void writeString(CodedOutputStream *out, int field, const std::string &s)
{
    out->WriteTag(std::uint32_t(field << 3 | 2));
    out->WriteVarint32(std::uint32_t(s.size()));
    out->WriteRaw(s.data(), int(s.size()));
}

void writeVarint(CodedOutputStream *out, int field, std::uint32_t value)
{
    out->WriteTag(std::uint32_t(field << 3));
    out->WriteVarint32(value);
}

void writeRecord(CodedOutputStream *out, const std::string &body,
                 std::uint32_t id)
{
    const std::uint32_t size =
        3 * 1 + CodedOutputStream::VarintSize32(1)
        + CodedOutputStream::VarintSize32(1) + CodedOutputStream::VarintSize32(id)
        + stringSize(4, requestUrl().size()) + stringSize(5, requestGroup().size())
        + 1 + CodedOutputStream::VarintSize32(30) + stringSize(7, body.size());
    out->WriteVarint32(size);
    writeVarint(out, 1, 1);   // opcode
    writeVarint(out, 2, 1);   // session id
    writeVarint(out, 3, id);  // request id
    writeString(out, 4, requestUrl());
    writeString(out, 5, requestGroup());
    writeVarint(out, 6, 30);  // timeout
    writeString(out, 7, body);
}

long long readAll(const std::string &records)
{
    CodedInputStream in(reinterpret_cast<const std::uint8_t *>(records.data()),
                        int(records.size()));
    in.SetTotalBytesLimit(int(records.size()));
    long long     sum = 0;
    std::uint32_t length;
    while (in.ReadVarint32(&length)) {
        const CodedInputStream::Limit limit = in.PushLimit(int(length));
        while (std::uint32_t tag = in.ReadTag()) {
            std::uint32_t value = 0;
            if (!in.ReadVarint32(&value)) {
                return -1;
            }
            if ((tag & 7) == 0) {
                sum += value;
            }
            else if (tag >> 3 == 5) {
                char buffer[64];
                if (value > sizeof buffer || !in.ReadRaw(buffer, int(value))) {
                    return -1;
                }
                sum += value + buffer[0];
            }
            else {
                const void *data;
                int         size;
                if (!in.GetDirectBufferPointer(&data, &size)
                    || !in.Skip(int(value))) {
                    return -1;
                }
                sum += value + *static_cast<const char *>(data);
            }
        }
        in.PopLimit(limit);
    }
    return sum;
}

// The records of all messages, written once to learn their length.
std::string allRecords(const std::string &body)
{
    std::string records;
    {
        StringOutputStream out(&records);
        CodedOutputStream  coded(&out);
        for (int i = 0; i < k_MESSAGES; ++i) {
            writeRecord(&coded, body, std::uint32_t(i));
        }
    }
    return records;
}
#endif

benchsupport::PairedRatios &pairedRatios()
{
    static benchsupport::PairedRatios s_ratios;
    return s_ratios;
}

// Times `ours` and `theirs` once per round (ours first in every other
// round), keeps ours / theirs in `*ratios` and sets the counters.
template <class Ours, class Theirs>
void runRounds(benchmark::State    &state,
               std::vector<double> *ratios,
               Ours                 ours,
               Theirs               theirs)
{
    double oursNs = 0, theirsNs = 0;
    bool   oursFirst = true;
    for (auto _ : state) {
        double a, b = 0;
        if (oursFirst) {
            a = benchsupport::nanosecondsOf(ours);
#ifdef SORVEL_BENCH_WITH_PROTOBUF
            b = benchsupport::nanosecondsOf(theirs);
#endif
        }
        else {
#ifdef SORVEL_BENCH_WITH_PROTOBUF
            b = benchsupport::nanosecondsOf(theirs);
#endif
            a = benchsupport::nanosecondsOf(ours);
        }
        oursFirst = !oursFirst;
        oursNs += a;
        theirsNs += b;
        if (b > 0) {
            ratios->push_back(a / b);
        }
    }
    const double n          = double(state.iterations()) * k_MESSAGES;
    state.counters["ours_ns"] = oursNs / n;
#ifdef SORVEL_BENCH_WITH_PROTOBUF
    state.counters["protobuf_ns"] = theirsNs / n;
    state.counters["ratio"]       = oursNs / theirsNs;
#else
    (void)theirs;
    (void)theirsNs;
#endif
}

void BM_Build(benchmark::State    &state,
              std::vector<double> *ratios,
              bool                 inPlace)
{
    const int         size = int(state.range(0));
    const std::string bytes(size, 'p');
    kuwb::Blob        body(&factory());
    kuwb::BlobUtil::appendBytes(&body, bytes.data(), size);
    const std::string group = groupContent();
    Scratch           scratch;
    auto              ours = [&] {
        kuwb::Blob out(&factory());
        if (inPlace) {
            wybp::MessageBuilder builder(&out);
            for (int i = 0; i < k_MESSAGES; ++i) {
                buildInPlace(&builder, body, group, std::uint32_t(i));
            }
        }
        else {
            for (int i = 0; i < k_MESSAGES; ++i) {
                buildOne(&out, &scratch, body, group, std::uint32_t(i));
            }
        }
        benchmark::DoNotOptimize(out.length());
    };
#ifdef SORVEL_BENCH_WITH_PROTOBUF
    std::string records(allRecords(bytes).size(), '\0');
    auto        theirs = [&] {
        google::protobuf::io::ArrayOutputStream stream(&records[0],
                                                       int(records.size()));
        CodedOutputStream out(&stream);
        for (int i = 0; i < k_MESSAGES; ++i) {
            writeRecord(&out, bytes, std::uint32_t(i));
        }
        benchmark::DoNotOptimize(out.ByteCount());
        if (out.HadError()) {
            state.SkipWithError("the records do not fit");
        }
    };
#else
    auto theirs = [] {};
#endif
    runRounds(state, ratios, ours, theirs);
}

void BM_Parse(benchmark::State &state, std::vector<double> *ratios)
{
    const int         size = int(state.range(0));
    const std::string bytes(size, 'p');
    kuwb::Blob        body(&factory()), built(&factory());
    kuwb::BlobUtil::appendBytes(&body, bytes.data(), size);
    const std::string group = groupContent();
    Scratch           scratch;
    for (int i = 0; i < k_MESSAGES; ++i) {
        buildOne(&built, &scratch, body, group, std::uint32_t(i));
    }
    // As a link receives it: the bytes in whole 4096-byte buffers.
    std::string flat;
    kuwb::BlobUtil::copyToString(&flat, built);
    kuwb::Blob stream(&factory());
    kuwb::BlobUtil::appendBytes(&stream, flat.data(), int(flat.size()));
    auto ours = [&] {
        kuwb::Blob input(stream);
        benchmark::DoNotOptimize(parseAll(&input));
    };
#ifdef SORVEL_BENCH_WITH_PROTOBUF
    const std::string records = allRecords(bytes);
    auto theirs = [&] { benchmark::DoNotOptimize(readAll(records)); };
#else
    auto theirs = [] {};
#endif
    runRounds(state, ratios, ours, theirs);
}

void registerAll()
{
    // The goal is set for the two payload sizes it names; the others show
    // how the cost grows with the payload.
    for (int size : {64, 256, 1024, 16384, 65536, 1 << 20}) {
        for (const std::string name : {"Build", "BuildInPlace", "Parse"}) {
            const std::string label = name + "/" + std::to_string(size);
            std::vector<double> *ratios = &pairedRatios().row(label);
            if (size == 256 || size == 16384) {
                pairedRatios().setGoal(label, 1.5);
            }
            const std::string bm = "BM_" + name;
            auto *bench =
                name == "Parse"
                    ? benchmark::RegisterBenchmark(bm.c_str(), BM_Parse, ratios)
                    : benchmark::RegisterBenchmark(bm.c_str(), BM_Build, ratios,
                                                   name == "BuildInPlace");
            bench->Arg(size);
        }
    }
}

}  // namespace
}  // namespace bench_routingmessage

int main(int argc, char **argv)
{
    using namespace bench_routingmessage;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
#ifdef SORVEL_BENCH_WITH_PROTOBUF
    pairedRatios().print("ours / protobuf", 20);
#endif
    benchmark::Shutdown();
    return 0;
}
