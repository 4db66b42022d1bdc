#include <laripc_obundles.h>

#include <laripc_testlink.t.h>

#include <lazt_bundle.h>

#include <ostrel_document.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using laripc::TestSignal;

const char k_OBUNDLES_URL[] = "local://obundles/getcopy";

struct Answers {
    TestSignal                                signal;
    std::vector<std::pair<bool, std::string>> calls;

    lazp::OBundles::Callback callback()
    {
        return [this](bool ok, const std::string &text) {
            signal.update([&] { calls.emplace_back(ok, text); });
        };
    }
    bool waitForCall() { return signal.waitFor([&] { return !calls.empty(); }); }
};

lazt::Bundle makeBundle(const char *name, const char *sha)
{
    lazt::Bundle b;
    b.name    = name;
    b.version = lazt::Version(2, 0, 7);
    b.sha     = sha;
    return b;
}

class LaripcOBundles : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(link.start());
        link.store().serveCopies();
        copies.connect(link.interface());
    }

    laripc::TestLog  log;
    laripc::TestLink link;
    laripc::OBundles copies{link.factory()};
};

TEST_F(LaripcOBundles, AnswersWithThePathOfTheCopy)
{
    link.store().addBundle("app", "2.0.7", "5ha", "archive bytes");
    Answers answers;
    ASSERT_EQ(0, copies.getCopy(makeBundle("app", "5ha"), answers.callback()));
    ASSERT_TRUE(answers.waitForCall());
    ASSERT_TRUE(answers.calls[0].first);
    std::ifstream copy(answers.calls[0].second, std::ios::binary);
    EXPECT_EQ("archive bytes", std::string(std::istreambuf_iterator<char>(copy),
                                           std::istreambuf_iterator<char>()));
    EXPECT_EQ(-1, copies.getCopy(makeBundle("app", "5ha"), nullptr));

    // The request: on a new session, the bundle request; an empty sha is
    // sent as it is.
    Answers refused;
    ASSERT_EQ(0, copies.getCopy(makeBundle("app", ""), refused.callback()));
    ASSERT_TRUE(refused.waitForCall());
    EXPECT_EQ(std::make_pair(false, std::string("no such bundle")), refused.calls[0])
        << "the file text is read when success is false";
    std::vector<std::string> shas;
    for (const ostrel::Message &m : link.host().received()) {
        if (m.url == k_OBUNDLES_URL) {
            EXPECT_NE(0u, m.sessionId);
            std::string sha;
            EXPECT_TRUE(ostrel::Document::field(&sha, m.firstPayload(), "sha"));
            shas.push_back(sha);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"5ha", ""}), shas);
}

TEST_F(LaripcOBundles, BadRepliesSecondRepliesAndClosedSessions)
{
    link.host().serve(k_OBUNDLES_URL, [](ostrel::Exchange &e) {
        e.respond({ostrel::Element::typed("application/json", "[\"not a map\"]")}, false);
        e.respond({ostrel::Element::typed("application/json",
                                          "{\"success\": true, \"file\": \"x\"}")});
    });
    Answers answers;
    ASSERT_EQ(0, copies.getCopy(makeBundle("app", "s"), answers.callback()));
    ASSERT_TRUE(answers.waitForCall());
    EXPECT_EQ(std::make_pair(false, std::string("parse error")), answers.calls[0]);
    ASSERT_TRUE(TestSignal::poll([&] {
        return log.count("Callback is null. Got multiple responses??", kivl_Severity::e_ERROR) == 1;
    }));
    EXPECT_EQ(1, log.count("parse error", kivl_Severity::e_ERROR));
    EXPECT_EQ(1u, answers.calls.size());

    link.host().serve(k_OBUNDLES_URL, [](ostrel::Exchange &e) { e.closeSession(); });
    Answers closed;
    ASSERT_EQ(0, copies.getCopy(makeBundle("app", "s"), closed.callback()));
    ASSERT_TRUE(closed.waitForCall());
    EXPECT_EQ(std::make_pair(false, std::string("session got closed abruptly")), closed.calls[0]);
}

}  // close unnamed namespace
