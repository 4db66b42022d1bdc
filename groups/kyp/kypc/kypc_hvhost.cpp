/*
 * Loads two whitespace-separated text files into memory, turns each into a chain of
 * length-prefixed fields in place, and answers name queries from them without copying the text. A
 * query calls the database's load first, which rereads both files when either has changed, parses
 * the machine list and then merges the alias list into the same entries by number. A successful
 * load raises a generation counter, and a query object rebuilds its own index when the generation
 * it last saw differs. Entries hold raw pointers into an image together with shared ownership of
 * it, while index keys are bare views that rely on the database's current entries.
 */
#include <kypc_hvhost.h>

#include <konsu_fileutil.h>

#include <kivl_log.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <memory_resource>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

KIVL_LOG_SET_CATEGORY("KYPC.HVHOST");

namespace kypc {
namespace {

// Cannot be mistaken for a length byte, since a length is at most 127. The walk in nextField
// depends on that.
const unsigned char k_SEPARATOR = 0xFF;
const int           k_MAX_FIELD = 127;   // what one length byte can carry

bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Reads the field whose length byte is at `p`.
std::string_view fieldAt(const unsigned char *p)
{
    // The view points into the image and owns nothing, so it lasts only as long as some shared_ptr
    // keeps that image.
    return std::string_view(reinterpret_cast<const char *>(p + 1), *p);
}

// The length byte of the field after the one whose length byte is at `p`.
const unsigned char *nextField(const unsigned char *p)
{
    // Must not be called on the last field of a line: the walk would run into the next line's
    // fields or, after the last line, past the end of the image. Callers bound it with the entry's
    // field count. When a single separator stood between two fields, that byte is already the next
    // length and the loop does not run.
    p += 1 + *p;
    while (*p == k_SEPARATOR) {
        ++p;
    }
    return p;
}

// A monotonic clock keeps the spacing of modification checks unaffected when the system time is
// set.
double steadySeconds()
{
    return std::chrono::duration<double>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A decimal machine number: digits only, at most INT_MAX.
bool parseNumber(int *result, std::string_view text)
{
    // Without this test an empty text would pass the loop and count as 0. On every failure *result
    // is left untouched.
    if (text.empty()) {
        return false;                                                 // RETURN
    }
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;                                             // RETURN
        }
        value = value * 10 + (c - '0');
        // Testing after each digit keeps value at or below INT_MAX before the next multiplication,
        // so the long long cannot overflow however many digits follow. Leading zeros are accepted:
        // "007" gives 7.
        if (value > INT_MAX) {
            return false;                                             // RETURN
        }
    }
    *result = int(value);
    return true;
}

// One line of a file: the positions and lengths of its fields.
struct Field {
    std::size_t start;
    std::size_t length;
};

// Splits the image into lines and calls `handle(fields, lineNumber)` for
// each complete (LF-terminated) line with at least one field, after
// rewriting it in place: the byte before each field holds its length and
// the separators after it (the LF included) hold 0xFF.  A line with a field
// longer than 127 bytes is left as it is and reported with an empty list.
template <class HANDLER>
void forEachLine(unsigned char *image, std::size_t size, HANDLER handle)
{
    // Offset 0 is a spare byte in front of the file's text. It gives a field that starts at the
    // very beginning of the file a place for its length.
    const std::size_t end = size + 1;    // the bytes run from offset 1
    std::size_t       pos = 1;
    std::vector<Field> fields;
    // The line number advances for blank and skipped lines too, so the numbers in log records
    // match the file.
    for (int line = 1; pos < end; ++line) {
        fields.clear();
        // Leading blanks are skipped before the first field is recorded, so a line of blanks alone
        // yields no fields.
        while (pos < end && isBlank(image[pos])) {
            ++pos;
        }
        bool tooLong = false;
        while (pos < end && image[pos] != '\n') {
            const std::size_t start = pos;
            while (pos < end && image[pos] != '\n' && !isBlank(image[pos])) {
                ++pos;
            }
            fields.push_back({start, pos - start});
            tooLong = tooLong || pos - start > std::size_t(k_MAX_FIELD);
            while (pos < end && isBlank(image[pos])) {
                ++pos;
            }
        }
        if (pos >= end) {
            return;                      // no LF: the last line is not read
        }
        // Steps past the LF before any of the continue statements below, so that each path moves
        // on to the next line.
        const std::size_t lineEnd = pos++;   // at the LF
        if (fields.empty()) {
            continue;                                               // CONTINUE
        }
        // The line's text stays unmodified, which does no harm because no entry is made from it
        // and walks are bounded by the field count of their own line.
        if (tooLong) {
            handle(std::vector<Field>(), line, true);
            continue;                                               // CONTINUE
        }
        // Example: "ab  12" and LF occupy offsets 1 to 7, giving fields (1,2) and (5,2). Field 0
        // puts 0xFF at 3 and its length 2 at 0; field 1 puts 0xFF at 7 and its length 2 at 4. The
        // text bytes themselves never move. If the next line starts with a field at offset 8, its
        // length later replaces the 0xFF at 7.
        for (std::size_t f = 0; f < fields.size(); ++f) {
            const std::size_t afterField = fields[f].start + fields[f].length;
            // Stops one byte short of the next field, because that byte is to hold the next
            // field's length. For the last field the range runs through the LF.
            const std::size_t next = f + 1 < fields.size()
                                         ? fields[f + 1].start - 1
                                         : lineEnd + 1;
            for (std::size_t i = afterField; i < next; ++i) {
                image[i] = k_SEPARATOR;
            }
            image[fields[f].start - 1] =
                                   static_cast<unsigned char>(fields[f].length);
        }
        handle(fields, line, false);
    }
}

}  // close unnamed namespace

// ---------------------------------------------------------------- HvHostEntry

HvHostEntry::HvHostEntry(const std::shared_ptr<const unsigned char> &image,
                         const unsigned char                        *name,
                         int                                         fieldCount,
                         int                                         number)
: d_nameImage(image)
, d_name_p(name)
, d_fieldCount(fieldCount)
, d_number(number)
, d_alias_p(nullptr)
{
}

std::string_view HvHostEntry::name() const
{
    return d_name_p ? fieldAt(d_name_p) : std::string_view();
}

std::string HvHostEntry::alias() const
{
    return d_alias_p ? std::string(fieldAt(d_alias_p)) : std::string();
}

std::string_view HvHostEntry::aliasView() const
{
    return d_alias_p ? fieldAt(d_alias_p) : std::string_view();
}

std::string_view HvHostEntry::field(int index) const
{
    // The upper bound is also what keeps the walk below within this line. An alias-only entry has
    // no name pointer and so yields an empty view for each index.
    if (!d_name_p || index < 1 || index > d_fieldCount) {
        return std::string_view();                                    // RETURN
    }
    const unsigned char *p = d_name_p;
    for (int i = 1; i < index; ++i) {
        p = nextField(p);
    }
    return fieldAt(p);
}

std::vector<std::string> HvHostEntry::attributes() const
{
    std::vector<std::string> result;
    if (!d_name_p || d_fieldCount < 4) {
        return result;                                                // RETURN
    }
    const unsigned char *p = d_name_p;
    for (int i = 1; i <= d_fieldCount; ++i) {
        if (i >= 4) {
            result.emplace_back(fieldAt(p));
        }
        if (i < d_fieldCount) {   // never past the line's last field
            p = nextField(p);
        }
    }
    return result;
}

bool HvHostEntry::matches(std::string_view name) const
{
    return (d_name_p && fieldAt(d_name_p) == name)
        || (d_alias_p && fieldAt(d_alias_p) == name);
}

// Keeps the alias image alive separately from the name image, as the two texts come from different
// files. The database calls this only while loading; a reload builds new entries, so one handed
// out by entryByNumber is not altered by it.
void HvHostEntry::setAlias(const std::shared_ptr<const unsigned char> &image,
                           const unsigned char                        *alias)
{
    d_aliasImage = image;
    d_alias_p    = alias;
}

// ----------------------------------------------------------------- HvHostFile

HvHostFile::HvHostFile(kyrma::Allocator *allocator)
: d_size(0)
, d_clock(&steadySeconds)
, d_checkStart(0)
, d_checkRunning(false)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
{
}

int HvHostFile::read()
{
    if (d_name.empty()) {
        KIVL_LOGF_DEBUG("File name is not set.");
        return -1;                                                    // RETURN
    }
    std::string opened = d_name;
    int fd = ::open(opened.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Any failure to open leads here, not just a missing file. From this point the log records
        // and the modification time refer to the variant's path.
        opened += ".sav";
        fd = ::open(opened.c_str(), O_RDONLY | O_CLOEXEC);
    }
    struct stat status;
    // The limit of INT_MAX - 1 leaves room for the spare leading byte, so size + 1 below still
    // fits an int.
    if (fd >= 0 && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)
                    || status.st_size > INT_MAX - 1)) {
        // Only a regular file of a size an int can count is read: a
        // directory would read as nothing, a huge file as too much.
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        KIVL_LOGF_ERROR("Failed to open file: '%s'.", d_name.c_str());
        return -1;                                                    // RETURN
    }
    const int size = int(status.st_size);
    KIVL_LOGF_DEBUG("Loading '%s' of size: %d bytes.", opened.c_str(), size);

    unsigned char *buffer = static_cast<unsigned char *>(
                                           d_allocator_p->allocate(size + 1));
    kyrma::Allocator *allocator = d_allocator_p;
    // The deleter and the control block both use the allocator, so it must outlive the images and
    // also the entries that share them. Owning the buffer from here on also frees it on the
    // failure return below.
    std::shared_ptr<unsigned char> image(
        buffer, [allocator](unsigned char *p) { allocator->deallocate(p); },
        std::pmr::polymorphic_allocator<char>(allocator));
    buffer[0] = 0;
    int done = 0;
    // A read may deliver fewer bytes than asked for, so it repeats until the size found by fstat
    // is reached. An interrupted call is retried; an error or an early end of file, as when the
    // file shrinks meanwhile, leaves done short and fails the load.
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + 1 + done, std::size_t(size - done));
        if (n < 0 && errno == EINTR) {
            continue;                                               // CONTINUE
        }
        if (n <= 0) {
            break;
        }
        done += int(n);
    }
    ::close(fd);
    if (done != size) {
        KIVL_LOGF_ERROR("Failed to read: %s", opened.c_str());
        return -1;                                                    // RETURN
    }

    // The members change only after the whole file has been read, so a failed read leaves the
    // previous image, size and time in place.
    d_image = image;
    d_size  = size;
    kemt::Datetime modified;
    konsu_FileUtil::lastModified(&modified, opened.c_str());
    d_modified = modified;
    return size;
}

bool HvHostFile::isModified()
{
    if (d_name.empty()) {
        return false;                                                 // RETURN
    }
    // Without an image the answer is true at once and no spacing applies, so a load that failed is
    // tried again on the next call.
    if (!d_image) {
        return true;                                                  // RETURN
    }
    const double now = d_clock();
    // With a check made at 10.0, a call at 10.4 answers false without looking at the file, and one
    // at 11.0 looks again.
    if (d_checkRunning && now - d_checkStart < 1.0) {
        return false;                                                 // RETURN
    }
    d_checkRunning = false;

    kemt::Datetime modified;   // a missing file reads as the default
    konsu_FileUtil::lastModified(&modified, d_name.c_str());
    d_checkStart   = now;
    d_checkRunning = true;
    // Tests for inequality rather than for a later time, so a file replaced by an older copy is
    // also noticed.
    return modified != d_modified;
}

void HvHostFile::release()
{
    d_image.reset();
    d_size = 0;
}

// ------------------------------------------------------------- HvHostDatabase

HvHostDatabase::HvHostDatabase(std::string_view  machineList,
                               std::string_view  aliasList,
                               kyrma::Allocator *allocator)
: d_machineList(allocator)
, d_aliasList(allocator)
, d_entries(kyrma::DefaultAllocator::orDefault(allocator))
, d_generation(0)
, d_needsLoad(true)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
{
    d_machineList.setName(machineList);
    d_aliasList.setName(aliasList);
}

void HvHostDatabase::setClock(const HvHostFile::Clock &clock)
{
    d_machineList.setClock(clock);
    d_aliasList.setClock(clock);
}

// Only the database's own references are dropped. Index views held by a query object may dangle
// afterwards, so the index must be rebuilt before it is searched again.
void HvHostDatabase::unload()
{
    KIVL_LOGF_DEBUG("Unloading database.");
    d_needsLoad = true;
    d_entries.clear();
    d_machineList.release();
    d_aliasList.release();
}

int HvHostDatabase::load()
{
    // Both files are checked, so that each restarts its own spacing.
    const bool machineListChanged = d_machineList.isModified();
    const bool aliasListChanged   = d_aliasList.isModified();
    if (machineListChanged || aliasListChanged) {
        // A change in one file discards both, because entries combine a name from one list with an
        // alias from the other.
        unload();
    }
    if (!d_needsLoad) {
        return 0;                                                     // RETURN
    }
    if (!d_machineList.name().empty()) {
        // An empty file returns 0 and counts as a failure here. The entries are still empty at
        // this point, so there is nothing to undo.
        if (d_machineList.read() <= 0) {
            return -1;                                                // RETURN
        }
        parseMachineList();
    }
    if (!d_aliasList.name().empty()) {
        if (d_aliasList.read() <= 0) {
            // The machine list has already been parsed into entries; dropping them keeps a
            // half-loaded database from being seen.
            unload();
            return -1;                                                // RETURN
        }
        parseAliasList();
    }
    // Raised only on success, so that each query object sharing the database can tell that its
    // index is out of date, even when another one triggered the load.
    ++d_generation;
    d_needsLoad = false;
    return 1;
}

void HvHostDatabase::parseMachineList()
{
    const std::shared_ptr<unsigned char> &image = d_machineList.image();
    const char *file = d_machineList.name().c_str();
    forEachLine(image.get(), std::size_t(d_machineList.size()),
                [&](const std::vector<Field> &fields, int line, bool tooLong) {
        int number;
        // Must come before the field count test: a line with an oversized field arrives with an
        // empty list and would otherwise be logged as having no number.
        if (tooLong) {
            KIVL_LOGF_ERROR("Skipping line %d of '%s': a field is longer "
                            "than %d bytes.", line, file, k_MAX_FIELD);
            return;                                                   // RETURN
        }
        if (fields.size() < 2) {
            KIVL_LOGF_ERROR("Skipping line %d of '%s': no machine number.",
                            line, file);
            return;                                                   // RETURN
        }
        if (!parseNumber(&number, std::string_view(
                                 reinterpret_cast<const char *>(image.get())
                                     + fields[1].start,
                                 fields[1].length))) {
            KIVL_LOGF_ERROR("Skipping line %d of '%s': the machine number is "
                            "not a decimal number.", line, file);
            return;                                                   // RETURN
        }
        if (d_entries.count(number)) {
            return;                      // the first line with a number wins
        }
        // The entry receives a copy of the image's shared_ptr and a pointer to the length byte
        // just before the first field, which is the form fieldAt and nextField expect.
        d_entries.emplace(number, std::allocate_shared<HvHostEntry>(
                                      std::pmr::polymorphic_allocator<char>(
                                          d_allocator_p),
                                      image, image.get() + fields[0].start - 1,
                                      int(fields.size()), number));
    });
}

// Runs after parseMachineList, so that an alias joins the entry that already carries the name.
// From a line "web x 12", the entry for 12 gets the alias "web".
void HvHostDatabase::parseAliasList()
{
    const std::shared_ptr<unsigned char> &image = d_aliasList.image();
    const char *file = d_aliasList.name().c_str();
    forEachLine(image.get(), std::size_t(d_aliasList.size()),
                [&](const std::vector<Field> &fields, int line, bool tooLong) {
        int number;
        if (tooLong) {
            KIVL_LOGF_ERROR("Skipping line %d of '%s': a field is longer "
                            "than %d bytes.", line, file, k_MAX_FIELD);
            return;                                                   // RETURN
        }
        if (fields.size() < 3) {
            KIVL_LOGF_ERROR("Skipping line %d of '%s': no machine number.",
                            line, file);
            return;                                                   // RETURN
        }
        if (!parseNumber(&number, std::string_view(
                                 reinterpret_cast<const char *>(image.get())
                                     + fields[2].start,
                                 fields[2].length))) {
            KIVL_LOGF_ERROR("Skipping line %d of '%s': the machine number is "
                            "not a decimal number.", line, file);
            return;                                                   // RETURN
        }
        const unsigned char *alias = image.get() + fields[0].start - 1;
        Entries::iterator it = d_entries.find(number);
        if (it == d_entries.end()) {
            it = d_entries.emplace(number, std::allocate_shared<HvHostEntry>(
                                      std::pmr::polymorphic_allocator<char>(
                                          d_allocator_p),
                                               nullptr, nullptr, 0, number))
                     .first;
        }
        // Replaces any alias set by an earlier line, so the last alias for a number wins, unlike
        // the machine list where the first line does.
        it->second->setAlias(image, alias);
    });
}

std::shared_ptr<const HvHostEntry>
HvHostDatabase::entryByNumber(int number) const
{
    // Keeps callers from getting entries while a load is pending or has failed.
    if (d_needsLoad) {
        return nullptr;                                               // RETURN
    }
    Entries::const_iterator it = d_entries.find(number);
    return it == d_entries.end() ? nullptr : it->second;
}

// --------------------------------------------------------------------- HvHost

HvHost::HvHost(HvHostDatabase   *database,
               int               options,
               kyrma::Allocator *allocator)
: d_options(options)
, d_generation(-1)
, d_index(kyrma::DefaultAllocator::orDefault(allocator))
, d_database_p(database)
{
}

void HvHost::index()
{
    d_generation = d_database_p->generation();
    // With no option but e_NUMERIC there is nothing to index, and the generation recorded above
    // keeps this from being called again until the next load.
    if ((d_options & ~e_NUMERIC) == 0) {
        return;                                                       // RETURN
    }
    KIVL_LOGF_DEBUG("Indexing DB.");
    // The old keys may point into images already released. Clearing the map does not read their
    // text, and it must happen before any insertion, which would compare against them.
    d_index.clear();
    for (const auto &numberAndEntry : d_database_p->entries()) {
        const HvHostEntry &e      = *numberAndEntry.second;
        const int          number = numberAndEntry.first;
        if ((d_options & e_ALIAS) && e.hasAlias()) {
            // The alias text lives in the alias image, which the entry
            // keeps alive; take the view from there.
            d_index[e.aliasView()].insert(number);
        }
        if (!e.hasName()) {
            continue;                                               // CONTINUE
        }
        if (d_options & e_NAME) {
            d_index[e.name()].insert(number);
        }
        if ((d_options & e_THIRD_FIELD) && e.fieldCount() >= 3) {
            d_index[e.field(3)].insert(number);
        }
        if ((d_options & e_ATTRIBUTES) && e.fieldCount() >= 4) {
            for (int i = 4; i <= e.fieldCount(); ++i) {
                // Several machines can share a word: if 12 and 15 both carry "web", that key maps
                // to {12, 15}. A word repeated on one line adds its number once.
                d_index[e.field(i)].insert(number);
            }
        }
    }
}

int HvHost::lookupNumbers(std::set<int> *numbers, std::string_view name)
{
    const int rc = d_database_p->load();
    // Returning here also avoids searching an index whose views may refer to images the failed
    // load has dropped.
    if (rc < 0) {
        return -1;                                                    // RETURN
    }
    if (rc == 1 || d_generation != d_database_p->generation()) {
        index();
    }
    Index::const_iterator it =
                                                          d_index.find(name);
    // An index hit takes precedence over the numeric reading. If "12" is an indexed field of
    // machine 40, the result is 40 and not 12.
    if (it != d_index.end()) {
        numbers->insert(it->second.begin(), it->second.end());
        return 0;                                                     // RETURN
    }
    if (d_options & e_NUMERIC) {
        // As a %u conversion reads it: white space first, then digits, the
        // rest ignored (a sign or a value beyond int selects nothing).
        std::size_t i = 0;
        while (i < name.size()
               && std::isspace(static_cast<unsigned char>(name[i]))) {
            ++i;
        }
        std::size_t j = i;
        while (j < name.size() && name[j] >= '0' && name[j] <= '9') {
            ++j;
        }
        int number;
        // For " 42abc" the digits run gives 42; for "+5" the run is empty and parseNumber refuses
        // it. The number is added without checking that an entry exists for it.
        if (parseNumber(&number, name.substr(i, j - i))) {
            numbers->insert(number);
            return 0;                                                 // RETURN
        }
    }
    return -1;
}

std::shared_ptr<const HvHostEntry> HvHost::lookup(std::string_view name)
{
    std::set<int> numbers;
    // A name shared by two machines is ambiguous and gives null, although lookupNumbers succeeds
    // for it.
    if (0 != lookupNumbers(&numbers, name) || numbers.size() != 1) {
        return nullptr;                                               // RETURN
    }
    std::shared_ptr<const HvHostEntry> entry =
                              d_database_p->entryByNumber(*numbers.begin());
    // A number may have been selected through an attribute, the third field or its decimal value.
    // Looking up "12" therefore gives null when machine 12 is named "alpha" and has no alias "12".
    return entry && entry->matches(name) ? entry : nullptr;
}

}  // namespace kypc
