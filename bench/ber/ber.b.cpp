// Encoding and decoding a message shaped like a router command (integers,
// strings, a nested sequence, an array of 100 sequences, a choice) through
// an in-memory stream buffer with the BER codec, beside the same structure
// through OpenSSL's ASN.1 template codec (i2d/d2i), in one run.  Prints the
// ratios ours / OpenSSL at the end.

#include <benchsupport_ratioreporter.h>

#include <kofber_berdecoder.h>
#include <kofber_berencoder.h>
#include <kofber_testtypes.t.h>

#include <benchmark/benchmark.h>

#include <openssl/asn1.h>
#include <openssl/asn1t.h>

#include <cstdio>
#include <cstdlib>
#include <streambuf>
#include <string>
#include <vector>

// ---------------------------------------------------------------- ours

namespace bench_ber {
namespace {

using kofber::FormattingMode;
using kofber::MemberInfo;
using kofber_test::Inner;
using kofber_test::Pick;
using kofber_test::SequenceBase;

// Times encoding and decoding of one fixed message by the kofber codec and by OpenSSL. makeCommand
// builds the message and makeTheirs copies it into the OpenSSL structures, so both sides carry the
// same values; the decoding benchmarks encode it once before their timed loops. main first checks
// a round trip through the kofber codec, then registers and runs the four benchmarks and pairs
// their results by name. Entry is the repeated element, and its members and numbers must stay in
// step with BENTRY.
struct Entry : SequenceBase<Entry> {
    std::string key;
    int         value = 0;
    bool        flag  = false;

    // The leading numbers equal the tags in the BENTRY template, and the third field is the length
    // of the name.
    static constexpr MemberInfo k_INFO[] = {
        {0, "key", 3, "", FormattingMode::e_TEXT},
        {1, "value", 5, "", FormattingMode::e_DEC},
        {2, "flag", 4, "", FormattingMode::e_TEXT},
    };
    // Visits the members in order and stops at the first nonzero result, which it returns: if f
    // gives 5 for key, value and flag are not visited and the result is 5. S is deduced, so the
    // same body serves const and mutable objects.
    template <class S, class F>
    static int each(S &s, F &&f)
    {
        int rc = 0;
        (void)((rc = f(s.key, k_INFO[0])) || (rc = f(s.value, k_INFO[1]))
               || (rc = f(s.flag, k_INFO[2])));
        return rc;
    }
};

// A member added here also needs a place in k_INFO, each, makeCommand, BCOMMAND and makeTheirs, or
// the two sides no longer carry the same message.
struct Command : SequenceBase<Command> {
    int                id = 0;
    std::string        name;
    std::string        target;
    Inner              header;
    std::vector<Entry> entries;
    Pick               action;

    static constexpr MemberInfo k_INFO[] = {
        {0, "id", 2, "", FormattingMode::e_DEC},
        {1, "name", 4, "", FormattingMode::e_TEXT},
        {2, "target", 6, "", FormattingMode::e_TEXT},
        {3, "header", 6, "", FormattingMode::e_DEFAULT},
        {4, "entries", 7, "", FormattingMode::e_DEFAULT},
        {5, "action", 6, "", FormattingMode::e_DEFAULT},
    };
    // Members are matched to k_INFO by hand-written index, so reordering the table means changing
    // these calls too.
    template <class S, class F>
    static int each(S &s, F &&f)
    {
        int rc = 0;
        (void)((rc = f(s.id, k_INFO[0])) || (rc = f(s.name, k_INFO[1]))
               || (rc = f(s.target, k_INFO[2])) || (rc = f(s.header, k_INFO[3]))
               || (rc = f(s.entries, k_INFO[4]))
               || (rc = f(s.action, k_INFO[5])));
        return rc;
    }
};

// A stream buffer over one fixed block, rewound before each use.
class BlockBuf : public std::streambuf {
  public:
    // The block is never resized, so the stream pointers stay valid. No area is set up here: one
    // of the rewind methods must come before any use.
    explicit BlockBuf(std::size_t size) : d_block(size) {}
    // overflow is not overridden, so output beyond the block ends in end-of-file instead of
    // growing the buffer.
    void rewindForWrite() { setp(d_block.data(), d_block.data() + d_block.size()); }
    // Counts from the last rewindForWrite; rewinding for reading leaves this count alone.
    std::size_t written() const { return std::size_t(pptr() - pbase()); }
    // Only the first n bytes become readable, so a decoder meets end of input there and not
    // leftover block contents. n must not exceed the block size.
    void rewindForRead(std::size_t n)
    {
        setg(d_block.data(), d_block.data(), d_block.data() + n);
    }
    const char *data() const { return d_block.data(); }

  private:
    std::vector<char> d_block;
};

Command makeCommand()
{
    Command c;
    c.id       = 123456;
    c.name     = "resolveContent";
    c.target   = "handler/primary/routing";
    c.header.a = 7;
    c.header.b = "trace-0001";
    c.entries.resize(100);
    for (int i = 0; i < 100; ++i) {
        c.entries[i].key   = "key-" + std::to_string(i);
        // Values run from -50000 (i = 0) through 0 (i = 50) to 49000 (i = 99), which covers both
        // signs and several encoded lengths.
        c.entries[i].value = i * 1000 - 50000;
        c.entries[i].flag  = i % 2 == 0;
    }
    // Selection 2 is the text alternative, the one with tag 2 in BACTION.
    c.action.makeSelection(2);
    c.action.text = "dispatch";
    return c;
}

}  // namespace
}  // namespace bench_ber

// ------------------------------------------------------------- OpenSSL

extern "C" {

typedef struct {
    ASN1_INTEGER    *a;
    ASN1_UTF8STRING *b;
} BINNER;
// ASN1_IMP replaces a field's universal tag with the given context tag. The DECLARE and IMPLEMENT
// macros supply the new, free, i2d and d2i functions used below.
ASN1_SEQUENCE(BINNER) = {
    ASN1_IMP(BINNER, a, ASN1_INTEGER, 0),
    ASN1_IMP(BINNER, b, ASN1_UTF8STRING, 1),
} ASN1_SEQUENCE_END(BINNER)
DECLARE_ASN1_FUNCTIONS(BINNER)
IMPLEMENT_ASN1_FUNCTIONS(BINNER)

typedef struct {
    ASN1_UTF8STRING *key;
    ASN1_INTEGER    *value;
    // ASN1_BOOLEAN is a plain integer, unlike the pointer fields beside it, so it is assigned
    // directly and needs no allocation.
    ASN1_BOOLEAN     flag;
} BENTRY;
ASN1_SEQUENCE(BENTRY) = {
    ASN1_IMP(BENTRY, key, ASN1_UTF8STRING, 0),
    ASN1_IMP(BENTRY, value, ASN1_INTEGER, 1),
    ASN1_IMP(BENTRY, flag, ASN1_BOOLEAN, 2),
} ASN1_SEQUENCE_END(BENTRY)
DECLARE_ASN1_FUNCTIONS(BENTRY)
IMPLEMENT_ASN1_FUNCTIONS(BENTRY)
DEFINE_STACK_OF(BENTRY)

typedef struct {
    // Holds the position of the chosen alternative in the template below, not its tag: 0 for
    // number (tag 1), 1 for text (tag 2). It is -1 while nothing is chosen.
    int type;
    union {
        ASN1_INTEGER    *number;
        ASN1_UTF8STRING *text;
    } value;
} BACTION;
ASN1_CHOICE(BACTION) = {
    ASN1_IMP(BACTION, value.number, ASN1_INTEGER, 1),
    ASN1_IMP(BACTION, value.text, ASN1_UTF8STRING, 2),
} ASN1_CHOICE_END(BACTION)
DECLARE_ASN1_FUNCTIONS(BACTION)
IMPLEMENT_ASN1_FUNCTIONS(BACTION)

typedef struct {
    ASN1_INTEGER    *id;
    ASN1_UTF8STRING *name;
    ASN1_UTF8STRING *target;
    BINNER          *header;
    STACK_OF(BENTRY) *entries;
    BACTION         *action;
} BCOMMAND;
// action is tagged explicitly because a CHOICE has no single tag of its own that an implicit one
// could replace; tag 5 wraps the chosen alternative.
ASN1_SEQUENCE(BCOMMAND) = {
    ASN1_IMP(BCOMMAND, id, ASN1_INTEGER, 0),
    ASN1_IMP(BCOMMAND, name, ASN1_UTF8STRING, 1),
    ASN1_IMP(BCOMMAND, target, ASN1_UTF8STRING, 2),
    ASN1_IMP(BCOMMAND, header, BINNER, 3),
    ASN1_IMP_SEQUENCE_OF(BCOMMAND, entries, BENTRY, 4),
    ASN1_EXP(BCOMMAND, action, BACTION, 5),
} ASN1_SEQUENCE_END(BCOMMAND)
DECLARE_ASN1_FUNCTIONS(BCOMMAND)
IMPLEMENT_ASN1_FUNCTIONS(BCOMMAND)
}

namespace bench_ber {
namespace {

// Copies the bytes by length, so the text need not outlive the call.
void setString(ASN1_UTF8STRING *s, const std::string &text)
{
    ASN1_STRING_set(s, text.data(), int(text.size()));
}

// The caller owns the result and releases it with BCOMMAND_free. BCOMMAND_new already allocates
// the mandatory fields, including header and the empty entries stack, so they can be filled at
// once.
BCOMMAND *makeTheirs(const Command &c)
{
    BCOMMAND *t = BCOMMAND_new();
    ASN1_INTEGER_set(t->id, c.id);
    setString(t->name, c.name);
    setString(t->target, c.target);
    ASN1_INTEGER_set(t->header->a, c.header.a);
    setString(t->header->b, c.header.b);
    for (const Entry &e : c.entries) {
        BENTRY *be = BENTRY_new();
        setString(be->key, e.key);
        ASN1_INTEGER_set(be->value, e.value);
        // OpenSSL writes the low byte of this value as the content, and DER encodes true as 0xFF.
        be->flag = e.flag ? 0xFF : 0;
        // The stack now owns the entry, and BCOMMAND_free releases it with the rest.
        sk_BENTRY_push(t->entries, be);
    }
    // Index 1 selects value.text. A new CHOICE has no alternative allocated, so the string must be
    // created here.
    t->action->type       = 1;
    t->action->value.text = ASN1_UTF8STRING_new();
    setString(t->action->value.text, c.action.text);
    return t;
}

// 65536 bytes. i2d writes through a bare pointer without a length, so the block must hold the
// whole encoded message.
constexpr std::size_t k_BLOCK = 1 << 16;

void encodeOurs(benchmark::State &state)
{
    const Command      command = makeCommand();
    BlockBuf           out(k_BLOCK);
    kofber::BerEncoder encoder;
    for (auto _ : state) {
        out.rewindForWrite();
        // Nonzero means failure; aborting keeps a failed encode from being counted as a time.
        if (encoder.encode(&out, command)) {
            std::abort();
        }
        benchmark::DoNotOptimize(out.written());
    }
}

void encodeTheirs(benchmark::State &state)
{
    BCOMMAND                  *command = makeTheirs(makeCommand());
    std::vector<unsigned char> out(k_BLOCK);
    for (auto _ : state) {
        // i2d moves p past what it wrote, so each iteration starts again from the front of the
        // block.
        unsigned char *p = out.data();
        const int      n = i2d_BCOMMAND(command, &p);
        if (n <= 0) {
            std::abort();
        }
        benchmark::DoNotOptimize(n);
    }
    BCOMMAND_free(command);
}

void decodeOurs(benchmark::State &state)
{
    BlockBuf           buf(k_BLOCK);
    kofber::BerEncoder encoder;
    buf.rewindForWrite();
    encoder.encode(&buf, makeCommand());
    const std::size_t  n = buf.written();
    kofber::BerDecoder decoder;
    // One Command is the target in each iteration, whereas decodeTheirs allocates and frees a new
    // structure every time.
    Command            command;
    for (auto _ : state) {
        buf.rewindForRead(n);
        if (decoder.decode(&buf, &command)) {
            std::abort();
        }
        benchmark::DoNotOptimize(command.entries.size());
    }
}

void decodeTheirs(benchmark::State &state)
{
    BCOMMAND                  *source = makeTheirs(makeCommand());
    std::vector<unsigned char> in(k_BLOCK);
    unsigned char             *w = in.data();
    const int                  n = i2d_BCOMMAND(source, &w);
    // The encoded bytes live in the vector, so the source structure is no longer needed.
    BCOMMAND_free(source);
    for (auto _ : state) {
        // d2i advances p, hence the fresh copy per iteration; the null first argument makes it
        // allocate the result.
        const unsigned char *p       = in.data();
        BCOMMAND            *command = d2i_BCOMMAND(nullptr, &p, n);
        if (!command) {
            std::abort();
        }
        benchmark::DoNotOptimize(command);
        BCOMMAND_free(command);
    }
}

// Registered by main rather than at start-up, so that a program holding
// several benchmarks registers only the one it runs.
void registerBenchmarks()
{
    // main rebuilds these names from "encode" or "decode" plus "Ours" or "Theirs", so a renamed
    // benchmark would lose its ratio.
    benchmark::RegisterBenchmark("encodeOurs", encodeOurs);
    benchmark::RegisterBenchmark("encodeTheirs", encodeTheirs);
    benchmark::RegisterBenchmark("decodeOurs", decodeOurs);
    benchmark::RegisterBenchmark("decodeTheirs", decodeTheirs);
}

}  // namespace
}  // namespace bench_ber

int main(int argc, char **argv)
{
    using namespace bench_ber;
    // Both sides must carry the whole message: check ours round-trips.
    {
        BlockBuf           buf(k_BLOCK);
        kofber::BerEncoder encoder;
        buf.rewindForWrite();
        const Command original = makeCommand();
        encoder.encode(&buf, original);
        buf.rewindForRead(buf.written());
        kofber::BerDecoder decoder;
        Command            back;
        // The count and last key show that the sequence was read to its end, and the action text
        // that decoding went on past it.
        if (decoder.decode(&buf, &back) || back.entries.size() != 100
            || back.entries[99].key != "key-99" || back.action.text != "dispatch") {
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
    for (const char *what : {"encode", "decode"}) {
        const std::string ours   = std::string(what) + "Ours";
        const std::string theirs = std::string(what) + "Theirs";
        // When the reporter has no pair for an operation, its line is left out.
        if (auto p = reporter.pair(ours, theirs)) {
            std::printf("%s ours / OpenSSL: %.2f\n", what, p->ratio());
        }
    }
    return 0;
}
