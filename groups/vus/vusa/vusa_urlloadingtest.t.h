#ifndef INCLUDED_VUSA_URLLOADINGTEST_T
#define INCLUDED_VUSA_URLLOADINGTEST_T

// Test helpers of script URL loading: recording fakes of the host's load
// and redirect handlers (each call, and the handler's destruction, as one
// line in a log the test owns), and script functions handed over with a
// release operation that the test counts.

#include <vusp_urlloadhandler.h>
#include <vusp_urlredirecthandler.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zukp_scriptobject.h>
#include <zuku_datumutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>

#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vusa_test {

typedef std::vector<std::string> Log;

struct RecordingLoadHandler : vusp::UrlLoadHandler {
    Log *d_log_p;

    explicit RecordingLoadHandler(Log *log) : d_log_p(log) {}
    ~RecordingLoadHandler() override { d_log_p->push_back("destroyed"); }

    void start(const std::string &mimeType, int statusCode, const std::string &statusText,
               const Headers &headers) override
    {
        std::string line = "start " + mimeType + " " + std::to_string(statusCode) + " "
                           + statusText + " {";
        for (const auto &header : headers) {
            line += header.first + "=" + header.second + ";";
        }
        d_log_p->push_back(line + "}");
    }
    void addData(const kuwb::Blob &data) override
    {
        std::string bytes;
        kuwb::BlobUtil::copyToString(&bytes, data);
        d_log_p->push_back("addData " + bytes);
    }
    void complete() override { d_log_p->push_back("complete"); }
    void failed() override { d_log_p->push_back("failed"); }
};

struct RecordingRedirectHandler : vusp::UrlRedirectHandler {
    Log *d_log_p;

    explicit RecordingRedirectHandler(Log *log) : d_log_p(log) {}
    ~RecordingRedirectHandler() override { d_log_p->push_back("destroyed"); }

    void redirectTo(const std::string &url) override { d_log_p->push_back("redirectTo " + url); }
    void fail() override { d_log_p->push_back("fail"); }
};

// A script function given away with a release operation: the operation
// counts itself and lets go of the strong reference that kept the
// function alive.
struct HeldFunction {
    kyrma::ManagedPtr<zukp::ScriptObject> d_strong;
    int                                   d_releases = 0;

    static void release(void *, void *self)
    {
        HeldFunction *held = static_cast<HeldFunction *>(self);
        held->d_strong.reset();
        ++held->d_releases;
    }

    // The function `source` evaluates to in `env`, kept alive until the
    // returned pointer is released.
    kyrma::ManagedPtr<zukp::ScriptObject> make(gaxm::ScriptEnvironmentTestUtil *env,
                                               std::string_view                  source)
    {
        kemd::ManagedDatum value;
        std::string        error;
        EXPECT_EQ(0, env->run(&value, &error, source)) << error;
        if (!zuku::DatumUtil::isScriptObject(value.datum())) {
            ADD_FAILURE() << "not a function: " << source;
            return nullptr;
        }
        zukp::ScriptObject *function = zuku::DatumUtil::scriptObject(value.datum());
        d_strong = env->engine().makeStrongReference(function);
        return kyrma::ManagedPtr<zukp::ScriptObject>(function, this, &HeldFunction::release);
    }
};

}  // namespace vusa_test

#endif
