/*
 * Runs downloads, uploads and copies against a test host over a TCP link, and drives GetSession
 * and PutSession by hand for answers that need exact correlators. The callbacks write one line
 * each into a Journal, partly from other threads. A test therefore polls the number of lines and
 * then compares the one at a known index, which makes the order of the steps part of each check.
 * Failures are forced by giving the host another handler for a URL prefix before the read or write
 * that should meet it.
 */
#include <larfts_filetransferservice.h>

#include <larfts_getsession.h>
#include <larfts_putsession.h>
#include <larfts_sessiontable.h>

#include <laripc_testlink.t.h>
#include <lartcp_testlink.h>

#include <ostrel_document.h>
#include <ostrel_filetransferservice.h>
#include <ostrel_host.h>

#include <lazp_filetransferreader.h>
#include <lazp_filetransferwriter.h>
#include <lazp_transferoptions.h>

#include <hudp_clientsession.h>
#include <hudt_event.h>
#include <hudt_request.h>

#include <kivl_severity.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using laripc::TestLog;
using laripc::TestSignal;

// What the callbacks reported, in order.
struct Journal {
    // Guards lines and data, which callbacks may fill from a delivery thread while the test thread
    // polls.
    std::mutex               mutex;
    std::vector<std::string> lines;
    std::string              data;

    void add(const std::string &line)
    {
        std::lock_guard<std::mutex> guard(mutex);
        lines.push_back(line);
    }
    std::size_t size()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return lines.size();
    }
    // Returns a copy made under the lock, since a later push_back may move the strings. An index
    // that has not been reached yet throws.
    std::string at(std::size_t i)
    {
        std::lock_guard<std::mutex> guard(mutex);
        return lines.at(i);
    }
    // The callback holds a plain pointer to the journal, so the journal has to outlive the readers
    // that use it. A line gives the number of bytes, "final" for the last piece, the status and
    // the text: "6000 0 keep reading" stands for 6000 bytes, status 0 and more to come.
    lazp::FileTransferReader::ReadCallback reader()
    {
        return [this](const kuwb::Blob &blob, bool isFinal, int status, std::string_view text) {
            std::string bytes;
            kuwb::BlobUtil::copyToString(&bytes, blob);
            // Locks here and pushes the line directly, because add would lock the same
            // non-recursive mutex again. data and lines change under one lock, so a test that has
            // seen the line also finds its bytes in data.
            std::lock_guard<std::mutex> guard(mutex);
            // Leaves out the bytes of a failed read, so that data can be compared with the file as
            // it is.
            if (status == 0) {
                data += bytes;
            }
            lines.push_back(std::to_string(bytes.size()) + (isFinal ? " final " : " ")
                            + std::to_string(status) + " " + std::string(text));
        };
    }
    lazp::FileTransferWriter::WriteCallback writer()
    {
        return [this](int status, std::string_view text) {
            add(std::to_string(status) + " " + std::string(text));
        };
    }
};

class LarftsFileTransferService : public testing::Test {
  protected:
    TestLog                      log;
    std::filesystem::path       folder;
    // Declared before files and link, which are built on it, so that it is destroyed after them.
    ostrel::Host                host;
    std::unique_ptr<ostrel::FileTransferService> files;
    std::unique_ptr<lartcp::TestLink>            link;
    kuwb::PooledBlobBufferFactory                factory{4096};

    void SetUp() override
    {
        // The process id and the test's name keep test runs at the same time out of each other's
        // folders.
        folder = std::filesystem::temp_directory_path()
                 / ("larfts." + std::to_string(::getpid()) + "."
                    + testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
        // The host hands out a file in packets of 4096 bytes; the numbers in the download test
        // depend on it.
        files = std::make_unique<ostrel::FileTransferService>(host, folder.string(), 4096);
        link  = std::make_unique<lartcp::TestLink>(host.port());
        // A fatal failure in SetUp keeps the test body from running without a link.
        ASSERT_TRUE(link->isUp());
    }
    void TearDown() override
    {
        // The link goes first, so that no request comes in while the host's file service is being
        // destroyed, and the folder goes last, after its user.
        link.reset();
        files.reset();
        std::filesystem::remove_all(folder);
    }
    void writeFile(const std::string &name, const std::string &contents)
    {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a transfer reads it.
        std::ofstream(folder / name, std::ios::binary) << contents;
    }
    std::string readFile(const std::string &name)
    {
        std::ifstream in(folder / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    kuwb::Blob blob(const std::string &bytes)
    {
        kuwb::Blob b(&factory);
        kuwb::BlobUtil::appendBytes(&b, bytes.data(), int(bytes.size()));
        return b;
    }
};

// Repeats the alphabet, so that a packet lost or out of place shows: 4096 is 157 * 26 + 14, so the
// second packet starts with 'o' and not with 'a'.
std::string pattern(int n)
{
    std::string s(std::size_t(n), ' ');
    for (int i = 0; i < n; ++i) {
        s[std::size_t(i)] = char('a' + i % 26);
    }
    return s;
}

TEST_F(LarftsFileTransferService, DownloadsInPieces)
{
    const std::string contents = pattern(10000);
    writeFile("data file.bin", contents);
    Journal journal;
    {
        larfts::FileTransferService service(link->blobFactory());
        service.connect(link->networkInterface());
        kyrma::ManagedPtr<lazp::FileTransferReader> reader;
        lazp::TransferOptions                       options;
        options.cacheId = "item-7";
        ASSERT_EQ(0, service.get(&reader, "https://server/dir/data file.bin", options));
        EXPECT_EQ("https://server/dir/data file.bin", reader->url());
        // The size is unknown until the host has answered, and nothing has been asked of it yet.
        EXPECT_EQ(-1, reader->fileSize());

        ASSERT_EQ(0, reader->read(0, journal.reader()));
        // A read of 0 bytes is answered within the call, so the line is there without a poll.
        EXPECT_EQ("0 0 keep reading", journal.at(0));
        ASSERT_EQ(0, reader->read(6000, journal.reader()));
        // The read of 6000 bytes is still waiting for the host. The refused read reports through
        // its result and the log and adds no line, so the next poll waits for two lines, not
        // three.
        EXPECT_EQ(-1, reader->read(10, journal.reader()));
        EXPECT_EQ(1, log.countExact("There is an outstanding read", kivl_Severity::e_ERROR));
        ASSERT_TRUE(TestSignal::poll([&] { return journal.size() == 2; }));
        EXPECT_EQ("6000 0 keep reading", journal.at(1));
        EXPECT_EQ(10000, reader->fileSize());
        // 8192 bytes came in two packets: 2192 are buffered.
        ASSERT_EQ(0, reader->read(2000, journal.reader()));
        // The 2192 buffered bytes cover the request, so the callback runs within the call and no
        // poll is needed; 192 bytes remain.
        EXPECT_EQ("2000 0 keep reading", journal.at(2)) << "answered from the buffer";
        // Asks for more than is left: 192 buffered bytes and the last 1808 of the file make 2000,
        // so the read ends short and final.
        ASSERT_EQ(0, reader->read(5000, journal.reader()));
        ASSERT_TRUE(TestSignal::poll([&] { return journal.size() == 4; }));
        EXPECT_EQ("2000 final 0 transfer complete", journal.at(3));
        // The pieces of 6000, 2000 and 2000 bytes make up the whole file, in order.
        EXPECT_EQ(contents, journal.data);
        EXPECT_EQ(-1, reader->read(10, journal.reader())) << "after the end";

        // The service URL encodes the file URL; GetFile carries the cache id.
        bool seen = false;
        // Looks through what the host received for the message that opened the session, as its
        // first payload holds the command and the options.
        for (const ostrel::Message &m : host.received()) {
            if (m.url == "local://ftsget/?url=https%3A%2F%2Fserver%2Fdir%2Fdata%20file.bin"
                && (m.flags & ostrel::Message::e_NEW_SESSION)) {
                seen = true;
                std::string value;
                ostrel::Document::bsonField(&value, m.firstPayload(), "command");
                EXPECT_EQ("GetFile", value);
                ostrel::Document::bsonField(&value, m.firstPayload(), "cacheId");
                EXPECT_EQ("item-7", value);
            }
        }
        EXPECT_TRUE(seen);
    }
}

TEST_F(LarftsFileTransferService, DownloadFailures)
{
    // Declared before the service and the readers, so that it outlives the callbacks that write to
    // it. Each failing read adds exactly one line, which gives each case its own index.
    Journal journal;
    larfts::FileTransferService service(link->blobFactory());
    service.connect(link->networkInterface());

    kyrma::ManagedPtr<lazp::FileTransferReader> missing;
    service.get(&missing, "https://server/none.bin", lazp::TransferOptions());
    ASSERT_EQ(0, missing->read(100, journal.reader()));
    ASSERT_TRUE(TestSignal::poll([&] { return journal.size() == 1; }));
    // A download passes the host's own description on to the callback, behind the fixed text.
    EXPECT_EQ("0 -1 server reported error: no such file", journal.at(0));

    // An unreadable answer ends the session.
    host.serve("local://ftsget/?url=", [](ostrel::Exchange &e) {
        e.respond({}, true);  // no payload at all: unreadable
    });
    kyrma::ManagedPtr<lazp::FileTransferReader> bad;
    service.get(&bad, "https://server/x", lazp::TransferOptions());
    ASSERT_EQ(0, bad->read(100, journal.reader()));
    ASSERT_TRUE(TestSignal::poll([&] { return journal.size() == 2; }));
    EXPECT_EQ("0 -1 got bad response from server", journal.at(1));
    EXPECT_EQ(1, log.countExact("response parsing failed", kivl_Severity::e_ERROR));

    // The payload is as empty as in the case before, but this answer is not final. The other log
    // text shows that the final flag is judged before the payload is parsed.
    host.serve("local://ftsget/?url=", [](ostrel::Exchange &e) { e.respond({}, false); });
    kyrma::ManagedPtr<lazp::FileTransferReader> notFinal;
    service.get(&notFinal, "https://server/y", lazp::TransferOptions());
    ASSERT_EQ(0, notFinal->read(100, journal.reader()));
    ASSERT_TRUE(TestSignal::poll([&] { return journal.size() == 3; }));
    EXPECT_EQ("0 -1 got bad response from server", journal.at(2));
    EXPECT_EQ(1, log.countExact("bad get response!!", kivl_Severity::e_ERROR));

    // A message of the host on the session (no correlator) is not the
    // answer to the request sent last: the session ends.
    host.serve("local://ftsget/?url=", [](ostrel::Exchange &e) {
        // The content would do as an answer, so it cannot be the reason for the refusal.
        std::string bson;
        ostrel::Document::bsonFromJson(&bson, "{\"error\": false, \"eof\": false}");
        e.sessionMessage({ostrel::Element::typed("application/bson", bson)});
    });
    kyrma::ManagedPtr<lazp::FileTransferReader> stray;
    service.get(&stray, "https://server/w", lazp::TransferOptions());
    ASSERT_EQ(0, stray->read(100, journal.reader()));
    ASSERT_TRUE(TestSignal::poll([&] { return journal.size() == 4; }));
    EXPECT_EQ("0 -1 got bad response from server", journal.at(3));
    // The log is not cleared between the cases: this is the second such line, after the one for
    // the answer that was not final.
    EXPECT_EQ(2, log.countExact("bad get response!!", kivl_Severity::e_ERROR));
    EXPECT_EQ(-1, stray->read(100, journal.reader())) << "the failed read stays outstanding";
    EXPECT_EQ(1, log.countExact("There is an outstanding read", kivl_Severity::e_ERROR));

    // The host closes the session with a read pending: it fails.
    host.serve("local://ftsget/?url=", [](ostrel::Exchange &e) { e.closeSession(); });
    kyrma::ManagedPtr<lazp::FileTransferReader> closed;
    service.get(&closed, "https://server/z", lazp::TransferOptions());
    ASSERT_EQ(0, closed->read(100, journal.reader()));
    ASSERT_TRUE(TestSignal::poll([&] { return journal.size() == 5; }));
    EXPECT_EQ("0 -1 transfer session closed by server", journal.at(4));
    // Refused because the session is closed and not because a read is outstanding, as the log line
    // shows; the close has ended the pending read.
    EXPECT_EQ(-1, closed->read(100, journal.reader()));
    EXPECT_EQ(1, log.countExact("Can't read, session has been closed", kivl_Severity::e_ERROR));

    kyrma::ManagedPtr<lazp::FileTransferReader> cancelled;
    service.get(&cancelled, "https://server/c", lazp::TransferOptions());
    // No read has been made yet, so there is no callback to tell; the cancelling shows in the
    // refusal of the next read.
    cancelled->cancel();
    EXPECT_EQ(-1, cancelled->read(100, journal.reader()));
}

TEST_F(LarftsFileTransferService, UploadsInPacketsOfWholeBuffers)
{
    Journal journal;
    larfts::FileTransferService service(link->blobFactory());
    service.connect(link->networkInterface());
    lazp::TransferOptions options;
    options.fileSize = 10000;
    kyrma::ManagedPtr<lazp::FileTransferWriter> writer;
    ASSERT_EQ(0, service.put(&writer, "https://server/up.bin", options));

    const std::string contents = pattern(10000);
    files->holdPutFileAnswers(true);  // the first write stays pending until released
    ASSERT_EQ(0, writer->write(blob(contents.substr(0, 4096)), false, journal.writer()));
    // The held answer makes this refusal certain; without it the first write might be complete by
    // now.
    EXPECT_EQ(-1, writer->write(blob("x"), false, journal.writer())) << "a write is pending";
    files->holdPutFileAnswers(false);
    ASSERT_TRUE(TestSignal::poll([&] { return journal.size() == 1; }));
    EXPECT_EQ("0 keep writing!", journal.at(0));
    // Answered within the call, because the bytes are only collected: 4096 + 4096 = 8192 is still
    // below the 16384 that make a packet.
    ASSERT_EQ(0, writer->write(blob(contents.substr(4096, 4096)), false, journal.writer()));
    EXPECT_EQ("0 keep writing!!", journal.at(1)) << "answered at once";
    ASSERT_EQ(0, writer->write(blob(contents.substr(8192)), true, journal.writer()));
    ASSERT_TRUE(TestSignal::poll([&] { return journal.size() == 3; }));
    EXPECT_EQ("0 transfer complete!!", journal.at(2));
    // The writes of 4096, 4096 and 1808 bytes left as one packet, as they stayed below 16384 until
    // the end of the file sent them off.
    EXPECT_EQ(std::vector<int>{10000}, files->putPacketSizes());
    EXPECT_EQ(contents, readFile("up.bin"));
    EXPECT_EQ(-1, writer->write(blob("x"), false, journal.writer())) << "after eof";

    // 40000 bytes at once: packets of at least 16384 bytes, one callback.
    kyrma::ManagedPtr<lazp::FileTransferWriter> big;
    service.put(&big, "https://server/big.bin", options);
    const std::string large = pattern(40000);
    // A single write larger than a packet: the session cuts it up itself and calls back once,
    // after the last packet.
    ASSERT_EQ(0, big->write(blob(large), true, journal.writer()));
    ASSERT_TRUE(TestSignal::poll([&] { return journal.size() == 4; }));
    EXPECT_EQ("0 transfer complete!!", journal.at(3));
    EXPECT_EQ(large, readFile("big.bin"));
    // The host's list runs on from the first upload, whose packet is at index 0. The new ones are
    // 16384, 16384 and 7232 bytes; 16384 is four whole buffers of 4096.
    const std::vector<int> sizes = files->putPacketSizes();
    ASSERT_EQ(4u, sizes.size());
    EXPECT_EQ(16384, sizes[1]);
    EXPECT_EQ(16384, sizes[2]);
    EXPECT_EQ(40000 - 2 * 16384, sizes[3]);
}

TEST_F(LarftsFileTransferService, UploadFailuresAndCopies)
{
    Journal journal;
    {
        // Each block has a service of its own, and with it a table of its own, so the session
        // counts do not mix. The journal is shared, so its indexes run on.
        larfts::FileTransferService service(link->blobFactory());
        service.connect(link->networkInterface());
        host.serve("local://ftsput/?url=", [](ostrel::Exchange &e) { e.closeSession(); });
        kyrma::ManagedPtr<lazp::FileTransferWriter> writer;
        service.put(&writer, "https://server/w", lazp::TransferOptions());
        // The write is accepted, as the host has not been heard yet; the failure comes through the
        // callback.
        ASSERT_EQ(0, writer->write(blob("abc"), false, journal.writer()));
        ASSERT_TRUE(TestSignal::poll([&] { return journal.size() == 1; }));
        EXPECT_EQ("-1 transfer session closed by server", journal.at(0));
        // Needs a poll although the failure has been reported: route calls onSessionClosed, which
        // writes the line, before it removes the session from the table.
        EXPECT_TRUE(TestSignal::poll([&] { return service.numSessions() == 0; }));
    }
    {
        // A non-final answer to PutFile: the session ends, the write fails
        // and stays pending.
        larfts::FileTransferService service(link->blobFactory());
        service.connect(link->networkInterface());
        host.serve("local://ftsput/?url=", [](ostrel::Exchange &e) { e.respond({}, false); });
        kyrma::ManagedPtr<lazp::FileTransferWriter> writer;
        service.put(&writer, "https://server/v", lazp::TransferOptions());
        ASSERT_EQ(0, writer->write(blob("abc"), false, journal.writer()));
        ASSERT_TRUE(TestSignal::poll([&] { return journal.size() == 2; }));
        EXPECT_EQ("-1 got bad response from server", journal.at(1));
        EXPECT_EQ(1, log.countExact("bad put response!!", kivl_Severity::e_ERROR));
        // The failed write counts as pending still, so this one is refused without a callback.
        EXPECT_EQ(-1, writer->write(blob("d"), false, journal.writer()));
        EXPECT_TRUE(TestSignal::poll([&] { return service.numSessions() == 0; }));
        EXPECT_EQ(2u, journal.size()) << "a refused write calls nothing";

        // The host reports an error: "server reported error".
        host.serve("local://ftsput/?url=", [](ostrel::Exchange &e) {
            std::string bson;
            ostrel::Document::bsonFromJson(&bson, "{\"error\": true, \"errorDescription\": \"full\"}");
            e.respond({ostrel::Element::typed("application/bson", bson)});
        });
        kyrma::ManagedPtr<lazp::FileTransferWriter> refused;
        service.put(&refused, "https://server/r", lazp::TransferOptions());
        ASSERT_EQ(0, refused->write(blob("abc"), true, journal.writer()));
        ASSERT_TRUE(TestSignal::poll([&] { return journal.size() == 3; }));
        // Unlike a download, an upload gives the callback the fixed text alone; the host's
        // description "full" goes to the log.
        EXPECT_EQ("-1 server reported error", journal.at(2));
        EXPECT_EQ(1, log.countExact("transfer error: full", kivl_Severity::e_INFO));
    }
    host.serve("local://ftsput/?url=", ostrel::Host::Handler());
    writeFile("source.txt", pattern(300));
    larfts::FileTransferService service(link->blobFactory());
    service.connect(link->networkInterface());
    // Filled without a lock. The progress replies come before the final one, and the test reads
    // the vector only after it has seen the completion line through the journal's mutex.
    std::vector<std::string> progress;
    service.transfer("https://s/source.txt", "https://s/copy.txt", [&](int status, std::string_view text) {
        journal.add("copy " + std::to_string(status) + " " + std::string(text));
    }, [&](int done, int total) { progress.push_back(std::to_string(done) + "/" + std::to_string(total)); });
    ASSERT_TRUE(TestSignal::poll([&] { return journal.size() == 4; }));
    EXPECT_EQ("copy 0 copied", journal.at(3));
    // The host reports the 300 bytes in steps of 100.
    EXPECT_EQ((std::vector<std::string>{"100/300", "200/300", "300/300"}), progress);
    EXPECT_EQ(pattern(300), readFile("copy.txt"));

    // A cancelled request reaches the service's callback as not successful, which it turns into -1
    // and its fixed text. The empty progress callback given below is allowed.
    host.serve("local://transfers/x", [](ostrel::Exchange &e) { e.cancel(4); });
    service.transfer("a", "b", [&](int status, std::string_view text) {
        journal.add("copy " + std::to_string(status) + " " + std::string(text));
    }, {});
    ASSERT_TRUE(TestSignal::poll([&] { return journal.size() == 5; }));
    EXPECT_EQ("copy -1 Request got cancelled", journal.at(4));
}

// A client session that counts what is asked of it.
class CountingSession : public hudp::ClientSession {
  public:
    int sent   = 0;
    int closed = 0;

    void cancelRequest(const hudt::Correlator &) override {}
    void close() override { ++closed; }
    // Counts the request and returns 0, so the sender takes it as sent although nothing leaves the
    // process.
    int  sendRequest(const hudt::Request &) override { return ++sent, 0; }
    // Stays empty: these tests call onMessage themselves, so no event has to be routed by it.
    const hudt::Correlator &correlator() const override { return d_correlator; }

  private:
    hudt::Correlator d_correlator;
};

TEST(LarftsSessions, AnswersWithAWrongCorrelatorEndTheSessionAndFailOnce)
{
    kuwb::PooledBlobBufferFactory factory(256);
    auto table   = std::make_shared<larfts::SessionTable>();
    // The test keeps its own pointer, so the counters can still be read after the table has let
    // the session go.
    auto session = std::make_shared<CountingSession>();
    table->add(session);
    Journal journal;

    larfts::GetSession reader(&factory, "u", lazp::TransferOptions());
    // Together with the add above, this does by hand what the service does when it opens a
    // session, with the counting session in place of a network one.
    reader.setSession(table, session.get());
    ASSERT_EQ(0, reader.read(10, journal.reader()));
    EXPECT_EQ(1, session->sent) << "GetFile";
    hudt::Event event;
    event.session    = session.get();
    // Final, so that the refusal cannot come from a missing final flag.
    event.isFinal    = true;
    event.correlator = hudt::Correlator(std::int64_t(2));  // the last was 1
    reader.onMessage(event);
    // The reader ends the session itself: it closes it and takes it out of the table without
    // waiting for a closing event.
    EXPECT_EQ(1, session->closed);
    EXPECT_EQ(0, table->size());
    ASSERT_EQ(1u, journal.size());
    EXPECT_EQ("0 -1 got bad response from server", journal.at(0));
    // The same event again finds no read left to fail, so the journal does not grow.
    reader.onMessage(event);
    EXPECT_EQ(1u, journal.size()) << "a failed read is told once";

    auto putSession = std::make_shared<CountingSession>();
    table->add(putSession);
    larfts::PutSession writer(&factory, "u", lazp::TransferOptions());
    writer.setSession(table, putSession.get());
    kuwb::Blob data(&factory);
    kuwb::BlobUtil::appendBytes(&data, "abc", 3);
    ASSERT_EQ(0, writer.write(data, false, journal.writer()));
    event.session    = putSession.get();
    // An empty correlator, as on a message the host sends unasked; the event is otherwise still
    // final.
    event.correlator = hudt::Correlator();
    writer.onMessage(event);
    // The close that follows a failure must not report the write again, so both events together
    // add one line.
    writer.onSessionClosed(event);
    ASSERT_EQ(2u, journal.size());
    EXPECT_EQ("-1 got bad response from server", journal.at(1));
    EXPECT_EQ(-1, writer.write(data, false, journal.writer()));
    EXPECT_EQ(2u, journal.size());
}

// An answer on `session` to request `correlator` whose first payload is
// the JSON `json`, and whose second, when given, is `data`.
hudt::Event answerOf(kuwb::BlobBufferFactory *factory,
                     CountingSession         *session,
                     int                      correlator,
                     const std::string       &json,
                     const char              *data = nullptr)
{
    hudt::Event event;
    event.session    = session;
    event.isFinal    = true;
    // The requests of a session are numbered from 1, so 1 answers the first request and 2 the
    // second.
    event.correlator = hudt::Correlator(std::int64_t(correlator));
    kuwb::Blob first(factory);
    kuwb::BlobUtil::appendBytes(&first, json.data(), int(json.size()));
    // The payload names its own type, so the tests can use readable JSON where the host's handlers
    // above answer in BSON.
    event.message.payload().emplace_back("application/json", first);
    if (data) {
        kuwb::Blob second(factory);
        // The length comes from strlen, so data must be text without NUL bytes.
        kuwb::BlobUtil::appendBytes(&second, data, int(std::strlen(data)));
        event.message.payload().emplace_back("application/octet-stream", second);
    }
    return event;
}

// A request the host answered with an error is over: a further answer to
// it, even a good one, is a bad response and never completes the failed
// read or write a second time.
TEST(LarftsSessions, AnErrorAnswerIsTheLastForItsRequest)
{
    kuwb::PooledBlobBufferFactory factory(256);
    auto table   = std::make_shared<larfts::SessionTable>();
    auto session = std::make_shared<CountingSession>();
    table->add(session);
    Journal journal;

    larfts::GetSession reader(&factory, "u", lazp::TransferOptions());
    reader.setSession(table, session.get());
    ASSERT_EQ(0, reader.read(10, journal.reader()));
    // The answer to GetFile brings the size but no data, so the read stays pending and the reader
    // asks for a packet with request 2.
    reader.onMessage(answerOf(&factory, session.get(), 1,
                              R"({"error": false, "eof": false, "fileSize": 3})"));
    ASSERT_EQ(2, session->sent) << "GetFile, then GetPacket";
    reader.onMessage(answerOf(&factory, session.get(), 2,
                              R"({"error": true, "eof": false, "errorDescription": "gone"})"));
    ASSERT_EQ(1u, journal.size());
    EXPECT_EQ("0 -1 server reported error: gone", journal.at(0));
    // Correlator and content are those of a good answer to request 2; it is refused because that
    // request ended with the error.
    reader.onMessage(answerOf(&factory, session.get(), 2, R"({"error": false, "eof": true})",
                              "abc"));
    EXPECT_EQ(1u, journal.size()) << "the failed read is told once";
    EXPECT_EQ(1, session->closed);

    auto putSession = std::make_shared<CountingSession>();
    table->add(putSession);
    larfts::PutSession writer(&factory, "u", lazp::TransferOptions());
    writer.setSession(table, putSession.get());
    kuwb::Blob data(&factory);
    kuwb::BlobUtil::appendBytes(&data, "abc", 3);
    ASSERT_EQ(0, writer.write(data, false, journal.writer()));
    writer.onMessage(answerOf(&factory, putSession.get(), 1,
                              R"({"error": true, "errorDescription": "full"})"));
    ASSERT_EQ(2u, journal.size());
    EXPECT_EQ("-1 server reported error", journal.at(1));
    // The upload's counterpart: request 1 is over, so this good answer must neither complete the
    // write nor send "abc".
    writer.onMessage(answerOf(&factory, putSession.get(), 1, R"({"error": false})"));
    EXPECT_EQ(2u, journal.size()) << "the failed write is told once";
    EXPECT_EQ(1, putSession->closed);
    // The one request is the opening command; the data was still waiting for its answer when the
    // error came.
    EXPECT_EQ(1, putSession->sent) << "no packet after the failure";
}

TEST(LarftsHostFileNames, NamesOutsideTheFolderAreRefused)
{
    std::string name;
    EXPECT_TRUE(ostrel::FileTransferService::fileName(&name, "https://s/a/b.txt"));
    EXPECT_EQ("b.txt", name);
    // The name is the last part of the path. "..", "." and an empty part would mean the folder's
    // parent or the folder itself, not a file in it.
    EXPECT_FALSE(ostrel::FileTransferService::fileName(&name, "https://s/a/.."));
    EXPECT_FALSE(ostrel::FileTransferService::fileName(&name, "https://s/a/"));
    EXPECT_FALSE(ostrel::FileTransferService::fileName(&name, "."));
}

}  // namespace
