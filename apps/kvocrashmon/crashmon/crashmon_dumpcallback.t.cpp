/*
 * Drives DumpCallback against a fake client whose memory is a map of byte areas, and checks the
 * files it leaves in the current directory, the messages it logs and the crash-file list it feeds.
 * The fixture lays out a well-formed exception at fixed addresses; a test then encodes a request
 * block into the same memory, calls request() and looks at the results. The logger manager, the
 * crash-file list and the current directory belong to the whole process, so SetUp and TearDown
 * reset them around each test. A failed read reports ERROR_PARTIAL_COPY, which is the 299 in the
 * expected messages.
 */
#include <kvocrashmon/crashmon/crashmon_dumpcallback.h>

#include <kvocrashmon/crashmon/crashmon_housekeeping.h>
#include <kvocrashmon/kofl/kofl_broadcastobserver.h>
#include <kvocrashmon/kofl/kofl_loggermanager.h>
#include <kvocrashmon/kofl/kofl_loggermanagerconfiguration.h>
#include <kvocrashmon/kofl/kofl_testobserver.h>

#include <winbase_lasterror.h>
#include <winbase_processmemory.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

namespace {

using namespace kvocrashmon;
using crashmon::DumpCallback;
using crashmon::ExceptionCopy;
using crashmon::Housekeeping;

// A client's memory made of areas at 32-bit addresses.
class FakeMemory : public crashmon::ClientMemoryReader {
  public:
    // An earlier area with the same start address is replaced whole, its old size included. Areas
    // that start elsewhere stay as they are.
    void put(std::uint32_t address, const void *bytes, std::size_t size)
    {
        const auto *p = static_cast<const unsigned char *>(bytes);
        d_areas[address].assign(p, p + size);
    }
    void putWord(std::uint32_t address, std::uint32_t value) { put(address, &value, sizeof value); }
    void putText(std::uint32_t address, const std::string &text) { put(address, text.data(), text.size()); }
    // An area of `size` bytes at `address`, words set later.
    std::vector<unsigned char> &area(std::uint32_t address, std::size_t size)
    {
        // The reference stays valid while other areas are added, because map nodes do not move;
        // ExceptionChains relies on that. A later put() or area() at the same address overwrites
        // the bytes behind it.
        d_areas[address].assign(size, 0);
        return d_areas[address];
    }

    // Succeeds only when a single area holds the whole range: a range that runs from one area into
    // the next fails, even if the two touch. On failure `target` is left untouched.
    bool read(std::uint32_t address, void *target, std::size_t size, DWORD *error) const override
    {
        ++d_reads;
        for (const auto &[start, bytes] : d_areas) {
            // The ends are summed in 64 bits so that they cannot wrap: address 0xFFFFFFF0 with
            // size 0x20 ends at 0x100000010, which in 32 bits would be 0x10 and seem to fit.
            if (start <= address && std::uint64_t(address) + size <= std::uint64_t(start) + bytes.size()) {
                std::memcpy(target, bytes.data() + (address - start), size);
                return true;
            }
        }
        *error = ERROR_PARTIAL_COPY;
        return false;
    }
    // Counts failed reads as well; mutable because read() is const.
    mutable int d_reads = 0;

  private:
    std::map<std::uint32_t, std::vector<unsigned char>> d_areas;
};

// Copies the word in host byte order, at any alignment. The caller keeps `at` + 4 within the size
// of the area, as nothing is checked here.
void setWord(std::vector<unsigned char> &bytes, std::size_t at, std::uint32_t value)
{
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

std::string readFile(const std::string &path)
{
    std::ifstream     in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Leaves out names that begin with a dot, and with them "." and "..". The order is whatever
// readdir yields, so callers may not rely on it.
std::vector<std::string> filesHere()
{
    std::vector<std::string> names;
    if (DIR *d = ::opendir(".")) {
        while (const dirent *entry = ::readdir(d)) {
            if ('.' != entry->d_name[0]) {
                names.push_back(entry->d_name);
            }
        }
        ::closedir(d);
    }
    return names;
}

// The addresses lie 0x1000 apart, so the areas put there do not overlap; the largest is the
// context with 716 bytes.
constexpr std::uint32_t k_BLOCK    = 0x1000;
constexpr std::uint32_t k_POINTERS = 0x2000;
constexpr std::uint32_t k_RECORD   = 0x3000;
constexpr std::uint32_t k_CONTEXT  = 0x4000;
constexpr std::uint32_t k_NAME     = 0x5000;
constexpr std::uint32_t k_EXTRA    = 0x6000;

class DumpCallbackTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        kofl::LoggerManagerConfiguration configuration;
        configuration.setDefaultThresholdLevelsIfValid(0, 160, 0, 0);
        // The manager has to exist before the observer can be registered with it; TearDown goes
        // the other way round.
        kofl::LoggerManager::createSingleton(configuration);
        d_observer = std::make_shared<kofl::TestObserver>();
        kofl::LoggerManager::singleton()->observer()->registerObserver("test", d_observer);
        // mkdtemp writes the final name over the X's, so the pattern must be a writable array and
        // not a literal.
        char pattern[] = "/tmp/kvocrashmon_dumpcallback_XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        d_directory = pattern;
        // Saved before the change of directory, because TearDown needs it to get back out.
        ASSERT_NE(nullptr, ::getcwd(d_previous, sizeof d_previous));
        ASSERT_EQ(0, ::chdir(pattern));
        Housekeeping::clearCrashFiles();
        // A well-formed exception: pointers, one record, a context.
        putPointers(k_RECORD, k_CONTEXT);
        // In the 80-byte record the code is at offset 0, the address of the next record at 8 and
        // the exception address at 12. Offset 8 stays 0 here, so the chain ends after one record.
        auto &record = d_memory.area(k_RECORD, 80);
        setWord(record, 0, 0xC0000005);
        setWord(record, 12, 0x00401000);
        // The x86 context keeps the instruction pointer at offset 184 and the code segment at 188;
        // the log shows them as "001B:00401000".
        auto &context = d_memory.area(k_CONTEXT, 716);
        setWord(context, 188, 0x1b);
        setWord(context, 184, 0x00401000);
    }
    void TearDown() override
    {
        Housekeeping::clearCrashFiles();
        kofl::LoggerManager::singleton()->observer()->deregisterAllObservers();
        kofl::LoggerManager::shutDownSingleton();
        // The process leaves the temporary directory before it is removed, and the next test
        // starts from the original one.
        ASSERT_EQ(0, ::chdir(d_previous));
        std::system(("rm -rf " + d_directory).c_str());
    }

    // Writes the two 32-bit words that an exception pointers structure has in a 32-bit client: the
    // record address first, then the context address.
    void putPointers(std::uint32_t record, std::uint32_t context)
    {
        const std::uint32_t words[2] = {record, context};
        d_memory.put(k_POINTERS, words, sizeof words);
    }

    // What goes into the client's memory is the encoded form of 36 bytes, not the struct. A second
    // call replaces the first block, so one test can make several different requests.
    void putBlock(const vibc::CrashData &block)
    {
        unsigned char wire[36];
        vibc::CrashMonProtocolUtil::encodeCrashData(wire, block);
        d_memory.put(k_BLOCK, wire, sizeof wire);
    }

    // The test process itself plays the client, which is why the generated names carry this
    // program's image name and the end message its own pid.
    void request()
    {
        vibc::ClientInfo client(static_cast<std::int32_t>(::getpid()), k_BLOCK, nullptr);
        DumpCallback::handleRequest(client, d_memory);
    }

    // Looks through the lines gathered since the observer was last cleared. A test that expects a
    // message from one particular step clears the observer first, or an older line could match.
    bool logged(const std::string &text) const
    {
        for (const std::string &line : d_observer->lines()) {
            if (std::string::npos != line.find(text)) {
                return true;
            }
        }
        return false;
    }

    FakeMemory                          d_memory;
    std::shared_ptr<kofl::TestObserver> d_observer;
    std::string                         d_directory;
    char                                d_previous[4096];
};

// The image name runs from the last separator to the first dot after it: "viewer.main.exe" gives
// "viewer", and the dot in the directory of "/a.b/c" does not count. Without a separator the
// result is "kvo". A name that begins with its dot gives "" under "/x/", but "kvo" directly under
// "/".
TEST_F(DumpCallbackTest, ImageNamesAndBaseNameComponents)
{
    struct Case {
        const char *module;
        const char *image;
    } const cases[] = {
        {"/opt/app/viewer.main.exe", "viewer"}, {"C:\\apps\\tool.exe", "tool"}, {"/usr/bin/plain", "plain"},
        {"noseparator.exe", "kvo"},             {"/a.b/c", "c"},                 {"/.hidden", "kvo"},
        {"/x/.hidden", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.image, DumpCallback::imageNameOf(c.module)) << c.module;
    }
    // The component starts after the last separator, here the colon of "C:"; a name without a
    // separator comes back whole.
    EXPECT_EQ("crash-x", DumpCallback::lastComponent("..\\up/C:crash-x"));
    EXPECT_EQ("name", DumpCallback::lastComponent("name"));
    const std::string guid(36, 'g');
    const std::string longName = DumpCallback::generatedBaseName("noncrash-", std::string(400, 'i'), guid.c_str());
    // The image name is the part that gets cut. "noncrash-" takes 9 characters, the dash 1 and the
    // GUID 36, which leaves 209 of the 255 for the 400 given.
    EXPECT_EQ(255u, longName.size()) << "room for \".log\" within 259";
    EXPECT_EQ("-" + guid, longName.substr(longName.size() - 37));
    EXPECT_EQ("crash-app-" + guid, DumpCallback::generatedBaseName("crash-", "app", guid.c_str()));
}

TEST_F(DumpCallbackTest, LogAndDumpWithTheGeneratedNameAreTracked)
{
    vibc::CrashData block;
    // Log and dump are both asked for and no base name is given, so the name has to be generated.
    block.flags               = 3;
    block.threadId            = 77;
    block.d_exceptionPointers = k_POINTERS;
    // Both extra data ranges lie in one area of 14 bytes: "<before1>" is bytes 0 to 8 and "<aft>"
    // bytes 9 to 13.
    block.extraData1Address   = k_EXTRA;
    block.extraData1Length    = 9;
    block.extraData2Address   = k_EXTRA + 9;
    block.extraData2Length    = 5;
    putBlock(block);
    d_memory.putText(k_EXTRA, "<before1><aft>");
    request();
    // This has to stop the test on failure, since back() on an empty list is undefined.
    ASSERT_EQ(1u, Housekeeping::crashFiles().size());
    const std::string logName = Housekeeping::crashFiles().back().errorLog;
    const std::string dmpName = Housekeeping::crashFiles().back().dump;
    // rfind with position 0 can match only at the start, so this tests for a prefix without
    // searching the rest.
    EXPECT_EQ(0u, logName.rfind("crash-kvocrashmon_crashmon-", 0)) << logName;
    // The two files share one base name: the four characters of ".log" are replaced by ".dmp".
    EXPECT_EQ(logName.substr(0, logName.size() - 4) + ".dmp", dmpName);
    const std::string log = readFile(logName);
    EXPECT_EQ(0u, log.find("Application exception occurred at: 001B:00401000.\n")) << log;
    const std::size_t fields = log.find("crashmon_guid: ");
    const std::size_t first  = log.find("<before1>");
    const std::size_t second = log.find("<aft>");
    EXPECT_NE(std::string::npos, log.find("crashmon_dump_file: " + dmpName + "\n"));
    // The expected order in the log is the version fields, the first extra data, the memory
    // figures, the symbol engine message and last the second extra data.
    EXPECT_LT(fields, first);
    EXPECT_LT(first, log.find("Virtual Used:"));
    EXPECT_LT(log.find("Unable to initialize symbol engine\n"), second);
    EXPECT_EQ(log.size(), second + 5) << "the second extra data ends the file";
    EXPECT_TRUE(logged("CRASHMON INFO Got flags(3) threadId(77) exceptionPointers(00002000)"));
    EXPECT_TRUE(logged("CRASHMON INFO Generating log: " + logName));
    EXPECT_TRUE(logged("CRASHMON INFO Finished dump callback for pid(" + std::to_string(::getpid()) + ")"));
}

// In these rows bit 1 of the flags yields the log, while 2 or 4 yields the dump. A set is tracked
// when no name was given or when the client's name starts with "crash-" after its directories are
// removed; a request for no file at all still adds a set with two empty names.
TEST_F(DumpCallbackTest, FlagsAndBaseNames)
{
    struct Case {
        const char *label;
        std::uint32_t flags;
        const char   *baseName;  // null: none given
        std::int32_t  length;
        bool          log, dump, tracked;
        const char   *expected;  // the file base, "" for generated names
    } const cases[] = {
        {"nothing asked", 0, nullptr, 0, false, false, true, ""},
        {"full dump alone", 4, nullptr, 0, false, true, true, ""},
        {"client crash- name", 1, "dir/sub\\crash-mine", 18, true, false, true, "crash-mine"},
        {"other client name", 3, "C:my-report", 11, true, true, false, "my-report"},
        {"name cut at 244", 1, nullptr, 300, true, false, false, nullptr},
        {"negative length", 1, "x", -1, true, false, false, "noncrash-"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The list is emptied for each row, so that the count below is 0 or 1 for this row alone.
        Housekeeping::clearCrashFiles();
        vibc::CrashData block;
        block.flags               = c.flags;
        block.d_exceptionPointers = k_POINTERS;
        std::string name          = c.baseName ? c.baseName : std::string(300, 'n');
        // A null name with a length stands for 300 times 'n'. A row with neither leaves the
        // address and length of the block at their defaults, which means that no name is given.
        if (c.baseName || c.length) {
            d_memory.putText(k_NAME, name);
            block.baseNameAddress = k_NAME;
            // The length of -1 crosses as 0xFFFFFFFF.
            block.baseNameLength  = static_cast<std::uint32_t>(c.length);
        }
        putBlock(block);
        request();
        EXPECT_EQ(c.tracked ? 1u : 0u, Housekeeping::crashFiles().size());
        std::string logFile, dumpFile;
        // A file that does not end in ".log" counts as the dump. Removing each one leaves an empty
        // directory for the next row.
        for (const std::string &file : filesHere()) {
            (file.size() > 4 && ".log" == file.substr(file.size() - 4) ? logFile : dumpFile) = file;
            ::unlink(file.c_str());
        }
        EXPECT_EQ(c.log, !logFile.empty()) << logFile;
        EXPECT_EQ(c.dump, !dumpFile.empty()) << dumpFile;
        if (c.expected && *c.expected && 0 != std::strcmp(c.expected, "noncrash-")) {
            // Whether a log exists was judged above; without one the expected name is compared
            // with itself, so the row does not fail a second time.
            EXPECT_EQ(std::string(c.expected) + ".log", logFile.empty() ? std::string(c.expected) + ".log" : logFile);
        }
        if (!c.expected) {
            EXPECT_EQ(std::string(244, 'n') + ".log", logFile);
        }
        if (c.expected && 0 == std::strcmp(c.expected, "noncrash-")) {
            EXPECT_EQ(0u, logFile.rfind("noncrash-kvocrashmon_crashmon-", 0)) << logFile;
        }
        if (c.tracked && !c.log && !c.dump) {
            EXPECT_EQ("", Housekeeping::crashFiles().back().errorLog);
            EXPECT_EQ("", Housekeeping::crashFiles().back().dump);
        }
    }
}

TEST_F(DumpCallbackTest, UnreadableInputs)
{
    // No block: nothing written, no end message.
    request();
    // SetUp fills only the pointers, the record and the context, so nothing is readable at the
    // block's address yet.
    EXPECT_TRUE(logged("CRASHMON ERROR Could not read crashDataPointer(00001000) from client: 299"));
    EXPECT_FALSE(logged("Finished dump callback"));
    EXPECT_TRUE(filesHere().empty());

    // No exception pointers: no log, the dump still asked for.
    d_observer->clear();
    // The exception pointers stay at their default of 0, an address that no area covers.
    vibc::CrashData block;
    block.flags = 3;
    putBlock(block);
    request();
    EXPECT_TRUE(logged("CRASHMON ERROR Failed to read d_exceptionPointers(00000000) from client: 299"));
    const std::vector<std::string> files = filesHere();
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(".dmp", files[0].substr(files[0].size() - 4));

    // An unreadable base name: "noncrash-" and no tracking.
    Housekeeping::clearCrashFiles();
    // No area covers 0x9000. The flags and the missing exception pointers are kept from the step
    // before.
    block.baseNameAddress = 0x9000;
    block.baseNameLength  = 4;
    putBlock(block);
    request();
    EXPECT_TRUE(logged("CRASHMON ERROR Could not read base name from client: 299"));
    EXPECT_TRUE(Housekeeping::crashFiles().empty());
}

// A result of 0 means that at least the first record and the context were read; a chain that
// breaks off later only shortens the list. The same copy is passed again and again, so the counts
// also show that each call starts with an empty list of records.
TEST_F(DumpCallbackTest, ExceptionChains)
{
    ExceptionCopy copy;
    EXPECT_EQ(0, DumpCallback::readExceptionCopy(&copy, d_memory, k_POINTERS));
    EXPECT_EQ(1u, copy.records.size());

    // Three records, the second unreadable: one message, index 1.
    auto &record = d_memory.area(k_RECORD, 80);
    // Asking for the area again has zeroed the record, so its code must be set once more before
    // the link to the next record.
    setWord(record, 0, 0xC0000005);
    setWord(record, 8, 0x7000);
    d_observer->clear();
    EXPECT_EQ(0, DumpCallback::readExceptionCopy(&copy, d_memory, k_POINTERS));
    EXPECT_EQ(1u, copy.records.size());
    EXPECT_TRUE(logged("CRASHMON ERROR Failed to read exception record(00007000, index=1) from client: 299"));

    // A cycle ends at the repeated address; a long chain at 64 records.
    setWord(record, 8, k_RECORD);
    EXPECT_EQ(0, DumpCallback::readExceptionCopy(&copy, d_memory, k_POINTERS));
    EXPECT_EQ(1u, copy.records.size());
    // The 100 records link to each other in steps of 0x100, and the last points to 0x16400, where
    // nothing is readable. With the first record the chain has 101 readable records, so a count of
    // 64 can only come from the limit.
    for (std::uint32_t i = 0; i < 100; ++i) {
        auto &next = d_memory.area(0x10000 + 0x100 * i, 80);
        setWord(next, 8, 0x10000 + 0x100 * (i + 1));
    }
    setWord(record, 8, 0x10000);
    EXPECT_EQ(0, DumpCallback::readExceptionCopy(&copy, d_memory, k_POINTERS));
    EXPECT_EQ(64u, copy.records.size());

    // No record, or no context: no copy.
    putPointers(0, k_CONTEXT);
    EXPECT_EQ(-1, DumpCallback::readExceptionCopy(&copy, d_memory, k_POINTERS));
    putPointers(k_RECORD, 0x8000);
    d_observer->clear();
    // The records are readable this time, but without the context the call still fails.
    EXPECT_EQ(-1, DumpCallback::readExceptionCopy(&copy, d_memory, k_POINTERS));
    EXPECT_TRUE(logged("CRASHMON ERROR Failed to read context(00008000) from client: 299"));
}

TEST_F(DumpCallbackTest, ExtraDataIsCopiedInPieces)
{
    // Three full pieces and a rest of 17 bytes make the four reads expected below.
    const std::size_t length = 3 * DumpCallback::k_EXTRA_DATA_PIECE + 17;
    auto             &bytes  = d_memory.area(0x100000, length);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<unsigned char>(i * 7);
    }
    FILE *file = std::tmpfile();
    d_memory.d_reads = 0;
    DumpCallback::copyExtraData(::fileno(file), d_memory, 0x100000, static_cast<std::uint32_t>(length));
    EXPECT_EQ(4, d_memory.d_reads);
    std::fflush(file);
    // One byte longer than the data, so that a byte too many in the file would show in the count
    // returned by fread.
    std::vector<unsigned char> written(length + 1);
    // The bytes were written through the descriptor, which leaves the file offset at the end; it
    // must go back to the start before the stream reads.
    std::rewind(file);
    ASSERT_EQ(length, std::fread(written.data(), 1, written.size(), file));
    EXPECT_EQ(0, std::memcmp(written.data(), bytes.data(), length));
    std::fclose(file);

    // A length of 4 GiB less one over unreadable memory fails at once.
    file = std::tmpfile();
    DumpCallback::copyExtraData(::fileno(file), d_memory, 0x200000, 0xFFFFFFFFu);
    EXPECT_TRUE(logged("CRASHMON ERROR Failed to read extra data from client at address 00200000, "
                       "len=4294967295, error=299"));
    std::fclose(file);
}

}  // namespace
