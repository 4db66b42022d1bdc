// Trace-archive specifications and file heads through the writer and
// reader factories, with files served from memory.  The input is a
// specification, ended by a line feed, then the head of the file that a
// "file:" specification opens.  Each outcome agrees with a plain reference:
// a writer exactly for "tla:", "konx:" or "ber:" followed by a path, whose
// file then holds exactly that encoding's prefix, which reads back as the
// same encoding; a file reader exactly for "file:" followed by a path whose
// file begins with one of the three prefixes, standing at the byte after
// it; XML text for every other non-empty specification; nothing for the
// empty one.

#include <tucp_archivefactory.h>
#include <tucp_archiveprefix.h>
#include <tucp_archivereader.h>
#include <tucp_archivewriter.h>

#include <fuzz_input.h>

#include <kemsb_fixedmeminstreambuf.h>
#include <kemsb_memoutstreambuf.h>
#include <kyrma_managedptr.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace fuzz_archive_prefix {

namespace {

typedef tucp::ArchiveFactory Factory;

// What one run saw.
struct State {
    std::string head;              // the file's bytes
    std::string written;           // what the last writer's file held
    std::string openedPath;
    int         opens      = 0;
    int         encoding   = -1;   // of the writer or reader made
    bool        xml        = false;
    std::string rest;              // what a file reader found after the prefix
};

State &state()
{
    static State s_state;
    return s_state;
}

class NoWriter : public tucp::ArchiveWriter {
  public:
    explicit NoWriter(Factory::StreamBufPtr buffer)
    {
        const kemsb::MemOutStreamBuf *out =
                       static_cast<const kemsb::MemOutStreamBuf *>(buffer.get());
        state().written.assign(out->data(), out->length());
    }
    int write(const nyqt::ArchiveItem &) override { return 0; }
};

class NoReader : public tucp::ArchiveReader {
  public:
    std::int64_t seek(std::int64_t, int) override { return 0; }
    std::int64_t seekPosition(std::int64_t) override { return 0; }
    std::int64_t read(nyqt::ArchiveItem *) override { return 0; }
};

template <int ENCODING>
kyrma::ManagedPtr<tucp::ArchiveWriter> makeWriter(Factory::StreamBufPtr buffer,
                                                  kyrma::Allocator     *allocator)
{
    state().encoding = ENCODING;
    return kyrma::ManagedPtrUtil::make<NoWriter>(allocator, std::move(buffer));
}

template <int ENCODING>
kyrma::ManagedPtr<tucp::ArchiveReader> makeReader(Factory::StreamBufPtr buffer,
                                                  kyrma::Allocator     *allocator)
{
    state().encoding = ENCODING;
    for (int c; (c = buffer->sbumpc()) != EOF;) {
        state().rest += char(c);
    }
    return kyrma::ManagedPtrUtil::make<NoReader>(allocator);
}

kyrma::ManagedPtr<tucp::ArchiveReader> makeXmlReader(std::string_view,
                                                     kyrma::Allocator *allocator)
{
    state().xml = true;
    return kyrma::ManagedPtrUtil::make<NoReader>(allocator);
}

Factory::StreamBufPtr openInMemory(std::string_view  path,
                                   Factory::OpenMode mode,
                                   kyrma::Allocator *allocator)
{
    ++state().opens;
    state().openedPath = path;
    if (mode == Factory::e_WRITE) {
        return kyrma::ManagedPtrUtil::make<kemsb::MemOutStreamBuf>(allocator,
                                                                   allocator);
    }
    return kyrma::ManagedPtrUtil::make<kemsb::FixedMemInStreamBuf>(
                           allocator, state().head.data(), state().head.size());
}

const Factory &factory()
{
    static const Factory s_factory = [] {
        Factory::Encodings encodings;
        encodings.writers[0] = &makeWriter<0>;
        encodings.writers[1] = &makeWriter<1>;
        encodings.writers[2] = &makeWriter<2>;
        encodings.readers[0] = &makeReader<0>;
        encodings.readers[1] = &makeReader<1>;
        encodings.readers[2] = &makeReader<2>;
        encodings.xmlReader  = &makeXmlReader;
        return Factory(encodings);
    }();
    return s_factory;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

void checkWriter(const std::string &specification)
{
    const bool made = bool(factory().openArchiveWriter(specification));
    int        expected = -1;
    const char *const prefixes[] = {"tla:", "konx:", "ber:"};
    for (int e = 0; e < 3; ++e) {
        if (specification.size() > std::strlen(prefixes[e])
            && startsWith(specification, prefixes[e])) {
            expected = e;
        }
    }
    FUZZ_CHECK(made == (expected >= 0));
    FUZZ_CHECK(state().opens == (made ? 1 : 0));
    if (!made) {
        return;
    }
    FUZZ_CHECK(state().encoding == expected);
    FUZZ_CHECK(state().openedPath
               == specification.substr(std::strlen(prefixes[expected])));
    const tucp::ArchivePrefix::Encoding encoding =
                                      tucp::ArchivePrefix::Encoding(expected);
    FUZZ_CHECK(state().written == tucp::ArchivePrefix::filePrefix(encoding));

    kemsb::FixedMemInStreamBuf   in(state().written.data(),
                                    state().written.size());
    tucp::ArchivePrefix::Encoding read;
    FUZZ_CHECK(0 == tucp::ArchivePrefix::readFilePrefix(&read, &in));
    FUZZ_CHECK(read == encoding);
}

void checkReader(const std::string &specification)
{
    const bool made = bool(factory().openArchiveReader(specification));
    if (specification.empty()) {
        FUZZ_CHECK(!made && state().opens == 0 && !state().xml);
        return;
    }
    if (specification.size() <= 5 || !startsWith(specification, "file:")) {
        FUZZ_CHECK(made && state().xml && state().opens == 0);
        return;
    }
    FUZZ_CHECK(!state().xml && state().opens == 1);
    FUZZ_CHECK(state().openedPath == specification.substr(5));
    const char *const prefixes[] = {"TUCTLA1#", "TUCKONX1#", "TUCBER1#"};
    int               expected   = -1;
    for (int e = 0; e < 3; ++e) {
        if (startsWith(state().head, prefixes[e])) {
            expected = e;
        }
    }
    FUZZ_CHECK(made == (expected >= 0));
    if (made) {
        FUZZ_CHECK(state().encoding == expected);
        FUZZ_CHECK(state().rest
                   == state().head.substr(std::strlen(prefixes[expected])));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    FuzzInput         in(data, size);
    const std::string specification = in.takeUntil('\n');
    state()                         = State();
    state().head                    = in.takeRest();

    const Factory::StreamOpener previous =
                                       Factory::setStreamOpener(&openInMemory);
    checkWriter(specification);
    const std::string head = state().head;
    state()                = State();
    state().head           = head;
    checkReader(specification);
    Factory::setStreamOpener(previous);
    return 0;
}

}  // namespace fuzz_archive_prefix
