// Routing messages written and read the way the host link does it, beside
// the same fields as length-delimited records through protobuf's coded
// streams (no generated code), interleaved in one run.  Each message is a
// REQUEST with a 30-byte URL, a RequestGroup and a Timeout option and one
// payload of <payload> bytes; 64 of them travel back to back.
//
// - Build/<payload>: element writers and buildMessage, each message appended
//   to a chained output (ours); the records into one string (protobuf).
// - Parse/<payload>: the chained stream (4096-byte buffers) cut with
//   extractMessage, each header loaded, options and payloads walked and
//   their values read (ours); the records read field by field (protobuf).
//
// Counters: ours_ns and protobuf_ns per message and ratio (ours / theirs;
// below 1: ours is faster).

#include <wybp_messageheader.h>
#include <wybp_messageutil.h>
#include <wybp_optionsiterator.h>
#include <wybp_payloaditerator.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <benchsupport_interleaved.h>

#include <benchmark/benchmark.h>

#ifdef SORVEL_BENCH_WITH_PROTOBUF
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#endif

#include <chrono>
#include <cstdint>
#include <string>

namespace {

typedef std::chrono::steady_clock Clock;

const int         k_MESSAGES = 64;
const std::string k_URL(30, 'u');
const std::string k_GROUP = "request-group-0001";

kuwb::PooledBlobBufferFactory &factory()
{
    static kuwb::PooledBlobBufferFactory s_factory(4096);
    return s_factory;
}

// The RequestGroup option content: descriptor (id at word 1) and the id.
std::string groupContent()
{
    std::string content(4, '\0');
    const int   words = int(k_GROUP.size()) / 4 + 1;
    content[0]        = 1;
    content[1]        = char(words);
    content += k_GROUP;
    content.append(words * 4 - k_GROUP.size(), char(words * 4 - k_GROUP.size()));
    return content;
}

void buildOne(kuwb::Blob       *out,
              const kuwb::Blob &body,
              const std::string &group,
              std::uint32_t     id)
{
    kuwb::Blob options(&factory()), payloads(&factory()), message(&factory());
    const char timeout[4] = {0, 0, 0, 30};
    wybp::MessageUtil::appendOption(&options, 34, group.data(),
                                    int(group.size()));
    wybp::MessageUtil::appendOption(&options, 37, timeout, 4);
    wybp::MessageUtil::appendPayload(&payloads, 0, body);
    wybp::MessageUtil::buildMessage(&message, wybp::MessageHeader::e_REQUEST,
                                    1, id, k_URL, 0, 0, options, payloads);
    kuwb::BlobUtil::append(out, message);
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
        options.init(message);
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
        payloads.init(message);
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
        + stringSize(4, k_URL.size()) + stringSize(5, k_GROUP.size())
        + 1 + CodedOutputStream::VarintSize32(30) + stringSize(7, body.size());
    out->WriteVarint32(size);
    writeVarint(out, 1, 1);   // opcode
    writeVarint(out, 2, 1);   // session id
    writeVarint(out, 3, id);  // request id
    writeString(out, 4, k_URL);
    writeString(out, 5, k_GROUP);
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
    std::string   text;
    while (in.ReadVarint32(&length)) {
        const CodedInputStream::Limit limit = in.PushLimit(int(length));
        while (std::uint32_t tag = in.ReadTag()) {
            std::uint32_t value = 0;
            if ((tag & 7) == 0) {
                in.ReadVarint32(&value);
                sum += value;
            }
            else {
                in.ReadVarint32(&value);
                in.ReadString(&text, int(value));
                sum += text.size();
            }
        }
        in.PopLimit(limit);
    }
    return sum;
}
#endif

void BM_Build(benchmark::State &state)
{
    const int         size = int(state.range(0));
    const std::string bytes(size, 'p');
    kuwb::Blob        body(&factory());
    kuwb::BlobUtil::appendBytes(&body, bytes.data(), size);
    const std::string group = groupContent();
    Clock::duration   ours{}, theirs{};
    for (auto _ : state) {
        benchsupport::timed(&ours, [&] {
            kuwb::Blob out(&factory());
            for (int i = 0; i < k_MESSAGES; ++i) {
                buildOne(&out, body, group, std::uint32_t(i));
            }
            benchmark::DoNotOptimize(out.length());
        });
#ifdef SORVEL_BENCH_WITH_PROTOBUF
        benchsupport::timed(&theirs, [&] {
            std::string records;
            {
                StringOutputStream stream(&records);
                CodedOutputStream  out(&stream);
                for (int i = 0; i < k_MESSAGES; ++i) {
                    writeRecord(&out, bytes, std::uint32_t(i));
                }
            }
            benchmark::DoNotOptimize(records.size());
        });
#endif
    }
    const double n = double(state.iterations()) * k_MESSAGES;
    state.counters["ours_ns"] =
        std::chrono::duration<double, std::nano>(ours).count() / n;
#ifdef SORVEL_BENCH_WITH_PROTOBUF
    state.counters["protobuf_ns"] =
        std::chrono::duration<double, std::nano>(theirs).count() / n;
    state.counters["ratio"] = double(ours.count()) / double(theirs.count());
#else
    (void)theirs;
#endif
}
BENCHMARK(BM_Build)->Arg(256)->Arg(16384);

void BM_Parse(benchmark::State &state)
{
    const int         size = int(state.range(0));
    const std::string bytes(size, 'p');
    kuwb::Blob        body(&factory()), built(&factory());
    kuwb::BlobUtil::appendBytes(&body, bytes.data(), size);
    const std::string group = groupContent();
    for (int i = 0; i < k_MESSAGES; ++i) {
        buildOne(&built, body, group, std::uint32_t(i));
    }
    // As a link receives it: the bytes in whole 4096-byte buffers.
    std::string flat;
    kuwb::BlobUtil::copyToString(&flat, built);
    kuwb::Blob stream(&factory());
    kuwb::BlobUtil::appendBytes(&stream, flat.data(), int(flat.size()));
#ifdef SORVEL_BENCH_WITH_PROTOBUF
    std::string records;
    {
        StringOutputStream out(&records);
        CodedOutputStream  coded(&out);
        for (int i = 0; i < k_MESSAGES; ++i) {
            writeRecord(&coded, bytes, std::uint32_t(i));
        }
    }
#endif
    Clock::duration ours{}, theirs{};
    for (auto _ : state) {
        benchsupport::timed(&ours, [&] {
            kuwb::Blob input(stream);
            benchmark::DoNotOptimize(parseAll(&input));
        });
#ifdef SORVEL_BENCH_WITH_PROTOBUF
        benchsupport::timed(&theirs,
                            [&] { benchmark::DoNotOptimize(readAll(records)); });
#endif
    }
    const double n = double(state.iterations()) * k_MESSAGES;
    state.counters["ours_ns"] =
        std::chrono::duration<double, std::nano>(ours).count() / n;
#ifdef SORVEL_BENCH_WITH_PROTOBUF
    state.counters["protobuf_ns"] =
        std::chrono::duration<double, std::nano>(theirs).count() / n;
    state.counters["ratio"] = double(ours.count()) / double(theirs.count());
#else
    (void)theirs;
#endif
}
BENCHMARK(BM_Parse)->Arg(256)->Arg(16384);

}  // namespace

BENCHMARK_MAIN();
