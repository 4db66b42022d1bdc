// kypc::HvHostDatabase on arbitrary machine and alias lists.  The input is
// split into the two files (its first byte gives the share of the machine
// list); each is written to an anonymous in-memory file and loaded.  The
// loaded entries must equal those of a plain reference reading of the same
// rules (fields split on SP, HT and CR; LF-terminated lines only; lines
// without a valid number or with a field over 127 bytes skipped; the first
// machine line of a number wins; the last alias of a number wins), and
// every lookup by an entry's name or alias must give an entry that carries
// that name.

#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <kypc_hvhost.h>


#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace fuzz_hvhost_database {

namespace {

struct Expected {
    bool                     hasName = false;
    std::string              name;
    std::vector<std::string> fields;   // the machine line's
    std::string              alias;
};

std::vector<std::vector<std::string>> referenceLines(const std::string &text)
{
    std::vector<std::vector<std::string>> lines;
    std::size_t                           start = 0;
    while (true) {
        const std::size_t lf = text.find('\n', start);
        if (lf == std::string::npos) {
            break;
        }
        std::vector<std::string> fields;
        std::string              field;
        for (std::size_t i = start; i <= lf; ++i) {
            const char c = text[i];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                if (!field.empty()) {
                    fields.push_back(field);
                    field.clear();
                }
            }
            else {
                field.push_back(c);
            }
        }
        lines.push_back(fields);
        start = lf + 1;
    }
    return lines;
}

bool referenceNumber(int *n, const std::string &s)
{
    if (s.empty()) {
        return false;                                                 // RETURN
    }
    long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;                                             // RETURN
        }
        v = std::min<long long>(v * 10 + (c - '0'), INT_MAX + 1LL);
    }
    *n = int(v);
    return v <= INT_MAX;
}

bool usable(const std::vector<std::string> &fields, std::size_t need)
{
    if (fields.size() < need) {
        return false;                                                 // RETURN
    }
    for (const std::string &f : fields) {
        if (f.size() > 127) {
            return false;                                             // RETURN
        }
    }
    return true;
}

std::string memoryFile(const std::string &bytes, int *fd)
{
    *fd = ::memfd_create("hvhost", 0);
    FUZZ_CHECK(*fd >= 0);
    FUZZ_CHECK(::write(*fd, bytes.data(), bytes.size())
               == ssize_t(bytes.size()));
    return "/proc/self/fd/" + std::to_string(*fd);
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    fuzz_quietlogging::start();

    FuzzInput         in(data, size);
    const int         options = in.takeByte() & 31;
    const std::size_t split   = in.takeByte() * in.remaining() / 256;
    const std::string rest    = in.takeRest();
    const std::string machines = rest.substr(0, split);
    const std::string aliases  = rest.substr(split);

    std::map<int, Expected> expected;
    for (const auto &fields : referenceLines(machines)) {
        int n;
        if (usable(fields, 2) && referenceNumber(&n, fields[1])
            && !expected.count(n)) {
            expected[n].hasName = true;
            expected[n].name    = fields[0];
            expected[n].fields  = fields;
        }
    }
    for (const auto &fields : referenceLines(aliases)) {
        int n;
        if (usable(fields, 3) && referenceNumber(&n, fields[2])) {
            expected[n].alias = fields[0];
        }
    }

    int machineFd, aliasFd;
    const std::string machinePath = memoryFile(machines, &machineFd);
    const std::string aliasPath   = memoryFile(aliases, &aliasFd);
    {
        kypc::HvHostDatabase db(machinePath, aliasPath);
        const int rc = db.load();
        if (machines.empty() || aliases.empty()) {
            FUZZ_CHECK(rc == -1);
            FUZZ_CHECK(db.entries().empty());
        }
        else {
            FUZZ_CHECK(rc == 1);
            FUZZ_CHECK(db.entries().size() == expected.size());
            for (const auto &numberAndEntry : db.entries()) {
                const kypc::HvHostEntry &e = *numberAndEntry.second;
                auto it = expected.find(numberAndEntry.first);
                FUZZ_CHECK(it != expected.end());
                const Expected &x = it->second;
                FUZZ_CHECK(e.number() == numberAndEntry.first);
                FUZZ_CHECK(e.hasName() == x.hasName);
                FUZZ_CHECK(e.name() == x.name);
                FUZZ_CHECK(e.alias() == x.alias);
                FUZZ_CHECK(e.fieldCount() == int(x.fields.size()));
                std::vector<std::string> attributes;
                for (std::size_t i = 3; i < x.fields.size(); ++i) {
                    attributes.push_back(x.fields[i]);
                }
                FUZZ_CHECK(e.attributes() == attributes);
            }
            kypc::HvHost host(&db, options);
            for (const auto &numberAndExpected : expected) {
                for (const std::string &name :
                     {numberAndExpected.second.name,
                      numberAndExpected.second.alias}) {
                    auto found = host.lookup(name);
                    FUZZ_CHECK(!found || found->matches(name));
                    std::set<int> numbers;
                    host.lookupNumbers(&numbers, name);
                }
            }
        }
    }
    ::close(machineFd);
    ::close(aliasFd);
    return 0;
}

}  // namespace fuzz_hvhost_database
