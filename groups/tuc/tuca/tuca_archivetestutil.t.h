#ifndef INCLUDED_TUCA_ARCHIVETESTUTIL_T
#define INCLUDED_TUCA_ARCHIVETESTUTIL_T

// What the tests of the archive encodings share: bytes from and to
// hexadecimal text, writers and readers over memory, and a fixture with a
// temporary directory and a log observer that counts error records.

#include <tuca_archiveencodings.h>

#include <tucp_archivefactory.h>
#include <tucp_archivereader.h>
#include <tucp_archivewriter.h>

#include <nyqt_archiveitem.h>

#include <kemsb_fixedmeminstreambuf.h>
#include <kemsb_memoutstreambuf.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace tuca_archivetestutil {

// "30 80 A0" as bytes; blanks are ignored.
inline std::string bytes(std::string_view hex)
{
    std::string out, digits;
    for (char c : hex) {
        if (c != ' ') {
            digits += c;
        }
    }
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        out += char(std::stoi(digits.substr(i, 2), nullptr, 16));
    }
    return out;
}

// The bytes as "30 80 A0".
inline std::string hex(std::string_view data)
{
    static const char k_DIGITS[] = "0123456789ABCDEF";
    std::string       out;
    for (unsigned char c : data) {
        if (!out.empty()) {
            out += ' ';
        }
        out += k_DIGITS[c >> 4];
        out += k_DIGITS[c & 15];
    }
    return out;
}

// A memory output buffer whose bytes stay readable after the writer that
// owns it is gone.
struct MemorySink {
    std::shared_ptr<kemsb::MemOutStreamBuf> buffer =
                                     std::make_shared<kemsb::MemOutStreamBuf>();

    kyrma::ManagedPtr<std::streambuf> borrow() const
    {
        return kyrma::ManagedPtr<std::streambuf>(buffer.get(), nullptr,
                                                 nullptr);
    }
    std::string contents() const
    {
        return std::string(buffer->data(), buffer->length());
    }
};

// The bytes that `make` writes for `items`, in one writer.
template <class MAKER>
std::string encode(MAKER make, const std::vector<nyqt::ArchiveItem> &items)
{
    MemorySink sink;
    {
        kyrma::ManagedPtr<tucp::ArchiveWriter> writer =
                                                make(sink.borrow(), nullptr);
        for (const nyqt::ArchiveItem &item : items) {
            EXPECT_EQ(0, writer->write(item));
        }
    }
    return sink.contents();
}

// A reader made by `make` over its own copy of `data`.
template <class MAKER>
kyrma::ManagedPtr<tucp::ArchiveReader> readerOf(MAKER make,
                                                const std::string &data)
{
    struct OwningBuf : kemsb::FixedMemInStreamBuf {
        explicit OwningBuf(std::shared_ptr<std::string> text)
        : kemsb::FixedMemInStreamBuf(text->data(), text->size())
        , d_text(std::move(text))
        {
        }
        std::shared_ptr<std::string> d_text;
    };
    return make(kyrma::ManagedPtrUtil::make<OwningBuf>(
                    nullptr, std::make_shared<std::string>(data)),
                nullptr);
}

// What reading `data` to its end gave: the items and the positions; stops
// at the first 0.
struct ReadResult {
    std::vector<nyqt::ArchiveItem> items;
    std::vector<std::int64_t>      positions;
};

inline ReadResult readAll(tucp::ArchiveReader *reader)
{
    ReadResult         result;
    const std::int64_t size = reader->seek(0, tucp::ArchiveReader::e_END);
    reader->seek(0, tucp::ArchiveReader::e_BEGINNING);
    std::int64_t at = 0;
    while (at != size) {
        nyqt::ArchiveItem item;
        at = reader->read(&item);
        result.items.push_back(item);
        result.positions.push_back(at);
        if (at == 0) {
            break;
        }
    }
    return result;
}

inline kivl_LoggerManagerConfiguration passEverything()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, 255, 0, 0);
    return configuration;
}

// A temporary directory, a factory of every encoding, and the error
// records logged during the test.
class ArchiveFileTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tuca_encoding.XXXXXX")
                .string();
        ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
        d_dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(d_dir); }

    std::string path(const char *name) const { return (d_dir / name).string(); }

    std::string contents(const char *name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    void store(const char *name, const std::string &data) const
    {
        std::ofstream out(path(name), std::ios::binary);
        out << data;
    }

    int errorsLogged() const
    {
        int count = 0;
        for (const kivl_TestObserver::Publication &p :
             d_observer.publications()) {
            count += p.severity == kivl_Severity::e_ERROR;
        }
        return count;
    }

    std::filesystem::path      d_dir;
    const tucp::ArchiveFactory d_factory{tuca::ArchiveEncodings::all()};
    kivl_TestObserver          d_observer;
    kivl_LoggerManager         d_manager{&d_observer, passEverything()};
};

}  // namespace tuca_archivetestutil

#endif
