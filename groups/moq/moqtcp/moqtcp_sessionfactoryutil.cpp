/*
 * Turns a `Features` record into the word list that opens a connection and turns a peer's list
 * back into a record. `readFeatureList` drives the receiving side: it decodes the blob into a
 * control message, checks its kind, logs the words and hands them to `decodeFeatures`. Position
 * matters in a list, since word 0 is taken as the name whatever it says, while the later words are
 * recognised by their text. `peerName` and `dataCenterOf` derive a display name and a site number.
 * The only state kept between calls is the local machine's data centre.
 */
#include <moqtcp_sessionfactoryutil.h>

#include <moqmsg_controlmessage.h>
#include <moqmsg_headerutil.h>
#include <moqu_printutil.h>

#include <kemma_localsequentialallocator.h>
#include <kivl_logstream.h>
#include <kuqso_resolveutil.h>
#include <kypc_hvhost.h>

#include <cstdlib>
#include <unistd.h>
#include <mutex>
#include <ostream>

namespace moqtcp {
namespace {

// The log statements in `readFeatureList` publish under this category, and the test driver
// compares it literally.
KIVL_LOG_SET_CATEGORY("MOQ.TCP.SESSIONFACTORYUTIL");

// `printBlob` of the first `maximum` bytes, for log statements.
struct BlobPrint {
    // A reference, so the wrapper must not outlive the blob; it is built as a temporary inside one
    // log statement.
    const kuwb::Blob &blob;
    int               maximum;
};

std::ostream &operator<<(std::ostream &stream, const BlobPrint &print)
{
    return moqu::PrintUtil::printBlob(stream, print.blob, print.maximum);
}

// `printFeatures`, for log statements.
struct FeaturesPrint {
    const SessionFactoryUtil::FeatureWords &words;
};

std::ostream &operator<<(std::ostream &stream, const FeaturesPrint &print)
{
    return SessionFactoryUtil::printFeatures(stream, print.words);
}

// Builds the word in place at the end of the list, so it uses the list's memory resource.
// Reserving the joined length first means at most one allocation for "Task:" plus its text.
void appendWord(SessionFactoryUtil::FeatureWords *words, std::string_view a, std::string_view b = {})
{
    std::pmr::string &word = words->emplace_back();
    word.reserve(a.size() + b.size());
    word.append(a).append(b);
}

void appendNumber(SessionFactoryUtil::FeatureWords *words, std::string_view prefix, int value)
{
    appendWord(words, prefix, std::to_string(value));
}

// True for a match anywhere in the word, not just at its start, which is why the order of the
// rules in `decodeFeatures` matters.
bool contains(std::string_view word, std::string_view fragment)
{
    return word.find(fragment) != std::string_view::npos;
}

// The text from character `from` on (empty when the word is shorter).
std::string_view from(std::string_view word, std::size_t from)
{
    return word.size() > from ? word.substr(from) : std::string_view();
}

// The C library's reading of a number at the start of `text`.
int numberOf(std::string_view text)
{
    // `atoi` needs a terminated string and a view has no terminator, hence the copy. It skips
    // leading white space, stops at the first character that is not a digit and gives 0 when there
    // is no number: "  42" is 42, "-3x" is -3, ":99" is 0.
    const std::string copy(text);
    return std::atoi(copy.c_str());
}

std::string_view trimmed(std::string_view text)
{
    static constexpr std::string_view k_SPACE = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(k_SPACE);
    if (first == std::string_view::npos) {
        return {};
    }
    // `first` exists here, so the search from the end also succeeds. For "  alpha " first is 2 and
    // last is 6, giving a length of 5.
    return text.substr(first, text.find_last_not_of(k_SPACE) - first + 1);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds A to Z by hand, so the result does not depend on the C locale.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

int dataCenterOfEntry(kypc::HvHost *hostDatabase, std::string_view host)
{
    const std::shared_ptr<const kypc::HvHostEntry> entry = hostDatabase->lookup(host);
    if (!entry) {
        return 0;
    }
    // Fields count from 1, and the first three are never tested as site words. In "alpha 17 rack
    // site-b SITE-A" field 4 matches index 1 of `k_SITE_NAMES`, so the result is 2 and field 5 is
    // not reached.
    for (int field = 4; field <= entry->fieldCount(); ++field) {
        const std::string_view word = entry->field(field);
        for (int site = 0; site < 3; ++site) {
            if (equalsIgnoringCase(word, SessionFactoryUtil::k_SITE_NAMES[site])) {
                return site + 1;
            }
        }
    }
    return 0;
}

}  // namespace

void SessionFactoryUtil::brokerFeatures(Features *features)
{
    // The reset comes first so that fields not set below, such as the machine name, hold their
    // defaults even if the caller reuses a record.
    features->reset();
    features->name            = "quintar";
    features->pid             = std::int32_t(::getpid());
    features->task            = "quintar.exe";
    features->isBroker        = true;
    features->isQuintar       = true;
    features->protocolVersion = 1;
    features->supportsOptions = true;
}

void SessionFactoryUtil::encodeFeatures(FeatureWords *words, const Features &features)
{
    // Written even when empty: the reader takes the first word as the name, so leaving it out
    // would turn the next word into the name. Words are appended, so a caller reusing a list must
    // clear it first.
    appendWord(words, features.name);
    if (features.pid > 0) {
        appendNumber(words, "PID:", features.pid);
    }
    if (!features.task.empty()) {
        appendWord(words, "Task:", features.task);
    }
    if (features.machineNumber > 0) {
        appendNumber(words, "MachineNumber:", features.machineNumber);
    }
    if (!features.machineName.empty()) {
        appendWord(words, "MachineName:", features.machineName);
    }
    // The flags are split into two tables because the protocol version is written between them.
    const std::pair<bool, const char *> early[] = {{features.isBroker, "Broker"},
                                                   {features.isService, "Service"},
                                                   {features.isQuintar, "Quintar"},
                                                   {features.keepAliveHeartbeats, "KeepAliveHeartbeats"}};
    for (const auto &[set, word] : early) {
        if (set) {
            appendWord(words, word);
        }
    }
    appendNumber(words, "ProtocolVer:", features.protocolVersion);
    const std::pair<bool, const char *> late[] = {
        {features.usesSessionPool, "UsesSessionPool"},
        {features.supportsModelResolution, "SupportsModelResolution"},
        {features.supportsOptions, "SupportsOptions"},
        {features.supportsStopSession, "SupportsStopSession"}};
    for (const auto &[set, word] : late) {
        if (set) {
            appendWord(words, word);
        }
    }
}

bool SessionFactoryUtil::decodeFeatures(Features *features, const FeatureWords &words)
{
    // Happens before the empty check, so a false result also leaves the record reset rather than
    // holding old values.
    features->reset();
    if (words.empty()) {
        return false;
    }
    features->name = words[0];
    // Starts at 1, so a peer whose name is "Broker" does not become a broker by it. Repeated words
    // are not rejected; the last one wins.
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string_view word(words[i]);
        // The rules in this order; the first that fits sets its field.
        if (word == "Broker") {
            features->isBroker = true;
        }
        else if (word == "Service") {
            features->isService = true;
        }
        else if (word == "Quintar") {
            features->isQuintar = true;
        }
        else if (word == "KeepAliveHeartbeats") {
            // The rules from here to "ProtocolVer:" look for the prefix anywhere in the word but
            // cut a fixed number of characters from its start. "MachineName:Task:x" meets the
            // machine name rule before the task rule and gives the machine name "Task:x". Moving a
            // rule changes how such words are read.
            features->keepAliveHeartbeats = true;
        }
        else if (contains(word, "PID:")) {
            features->pid = numberOf(from(word, 4));
        }
        else if (contains(word, "MachineNumber:")) {
            features->machineNumber = numberOf(from(word, 14));
        }
        else if (contains(word, "MachineName:")) {
            features->machineName = trimmed(from(word, 12));
        }
        else if (contains(word, "Task:")) {
            // Kept exactly as sent, spaces included, unlike the machine name above.
            features->task = from(word, 5);
        }
        else if (contains(word, "ProtocolVer:")) {
            features->protocolVersion = numberOf(from(word, 12));
        }
        else if (word == "UsesSessionPool") {
            features->usesSessionPool = true;
        }
        else if (word == "SupportsModelResolution") {
            features->supportsModelResolution = true;
        }
        else if (word == "SupportsOptions") {
            features->supportsOptions = true;
        }
        else if (word == "SupportsStopSession") {
            features->supportsStopSession = true;
        }
    }
    return true;
}

std::ostream &SessionFactoryUtil::printFeatures(std::ostream &stream, const FeatureWords &words)
{
    stream << "[ features = [";
    for (const auto &word : words) {
        stream << " \"" << word << '"';
    }
    return stream << " ] ]";
}

int SessionFactoryUtil::readFeatureList(Features         *features,
                                        const kuwb::Blob &message,
                                        std::string_view  peerLabel)
{
    // Declared before `control`, which allocates from it, so that it is destroyed after it.
    kemma::LocalSequentialAllocator<1024> scratch;
    moqmsg::ControlMessage                control(&scratch);
    const int rc = moqmsg::HeaderUtil::readControlMessage(&control, nullptr, message);
    if (rc != 0) {
        KIVL_LOG_WARN << "Couldn't decode schema message." << "  Ret: " << rc << ", Peer: " << peerLabel
                      << ", Message:\n"
                      << BlobPrint{message, 128};
        // Folds the reader's code into this function's own results: -2 becomes -21. Any negative
        // code gives -11 or lower and so cannot be mistaken for -2 or -3. `*features` is untouched
        // on this path and the next.
        return rc * 10 - 1;
    }
    if (!control.isFeatureListValue()) {
        KIVL_LOG_WARN << "Wrong first message received from peer " << peerLabel << ". Expected feature list. "
                      << "Message: " << control;
        return -2;
    }
    // Refers into `control`, so it is valid only until this function returns.
    const FeatureWords &words = control.featureList().features();
    KIVL_LOG_INFO << "Received feature list from peer: " << peerLabel << ". Features: "
                  << FeaturesPrint{words};
    if (!decodeFeatures(features, words)) {
        KIVL_LOG_ERROR << "Couldn't parse features received from peer." << "  Peer: " << peerLabel
                       << ", Features: " << FeaturesPrint{words};
        return -3;
    }
    return 0;
}

void SessionFactoryUtil::peerName(std::string    *name,
                                  const Features &features,
                                  const Identity *identity,
                                  int             sessionId)
{
    name->clear();
    // Either the flag or the name alone is enough to take the "Q+:" form.
    if (!features.isQuintar && features.name != "quintar") {
        name->append(features.task)
            .append("(")
            .append(std::to_string(features.pid))
            .append(")@")
            .append(features.machineName);
        return;
    }
    name->append("Q+:");
    if (identity) {
        name->append(std::to_string(identity->uuid));
    }
    // The pid counts only together with an identity. With uuid 555, pid 12 and session 3 the name
    // is "Q+:555(12)"; without the identity it is "Q+:(3)".
    const int number = identity && features.pid != 0 ? features.pid : sessionId;
    name->append("(").append(std::to_string(number)).append(")");
}

int SessionFactoryUtil::dataCenterOf(kypc::HvHost *hostDatabase, std::string_view host)
{
    // Returns before the once-only block, so a call without a database does not fix the local
    // result at 0.
    if (!hostDatabase) {
        return 0;
    }
    if (host == k_LOOPBACK_HOST) {
        static std::once_flag once;
        static int            local = 0;
        // The first call to get here decides the value for the whole process; later calls return
        // it even when they pass another database.
        std::call_once(once, [&] {
            std::string localName;
            if (kuqso_ResolveUtil::getLocalHostname(&localName) != 0) {
                localName.clear();
            }
            // A machine that calls itself by the loopback name cannot be told apart by it, so it
            // gets 0 without a look-up.
            local = localName == k_LOOPBACK_HOST ? 0 : dataCenterOfEntry(hostDatabase, localName);
        });
        return local;
    }
    return dataCenterOfEntry(hostDatabase, host);
}

}  // namespace moqtcp
