#include <kyrs_violationrecorder.h>

#include <mutex>

namespace kyrs {
namespace {

// Guards `s_current` and the records of every recorder.
constinit std::mutex         s_mutex;
constinit ViolationRecorder *s_current = nullptr;

}  // close unnamed namespace

ViolationRecorder::ViolationRecorder()
: d_previousHandler(nullptr)
, d_previous_p(nullptr)
{
    std::lock_guard<std::mutex> guard(s_mutex);
    d_previous_p      = s_current;
    s_current         = this;
    d_previousHandler = Assert::setViolationHandler(&record);
}

ViolationRecorder::~ViolationRecorder()
{
    std::lock_guard<std::mutex> guard(s_mutex);
    Assert::setViolationHandler(d_previousHandler);
    s_current = d_previous_p;
}

int ViolationRecorder::count() const
{
    std::lock_guard<std::mutex> guard(s_mutex);
    return static_cast<int>(d_texts.size());
}

std::vector<std::string> ViolationRecorder::texts() const
{
    std::lock_guard<std::mutex> guard(s_mutex);
    return d_texts;
}

std::vector<std::string> ViolationRecorder::files() const
{
    std::lock_guard<std::mutex> guard(s_mutex);
    return d_files;
}

void ViolationRecorder::record(const char *text, const char *file, int line)
{
    {
        std::lock_guard<std::mutex> guard(s_mutex);
        if (s_current) {
            s_current->d_texts.emplace_back(text ? text : "");
            s_current->d_files.emplace_back(file ? file : "");
            return;
        }
    }
    // A late violation: the handler was read before the last recorder
    // ended.  It goes where violations go now (never silently nowhere).
    const Assert::ViolationHandler handler = Assert::violationHandler();
    if (handler == &record) {
        Assert::failByAbort(text, file, line);
    }
    handler(text, file, line);
}

}  // namespace kyrs
