/*
 * Keeps three site names behind one lock, stored in lower case and turned to upper case only when
 * printed. `print` gets its text through `siteName`, which returns a copy, so the case change and
 * the stream output run without the lock.
 */
#include <moxu_datacenter.h>

#include <cctype>
#include <mutex>
#include <ostream>

namespace moxu {
namespace {

std::mutex  g_lock;
std::string g_sites[3];

std::string caseOf(std::string_view text, int (*convert)(int))
{
    std::string result(text);
    for (char &c : result) {
        // The cast to unsigned char matters: the C case functions are undefined for negative
        // values other than EOF.
        c = static_cast<char>(convert(static_cast<unsigned char>(c)));
    }
    return result;
}

}  // namespace

void DataCenter::setSiteNames(std::string_view site1,
                              std::string_view site2,
                              std::string_view site3)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_sites[0] = caseOf(site1, &::tolower);
    g_sites[1] = caseOf(site2, &::tolower);
    g_sites[2] = caseOf(site3, &::tolower);
}

std::string DataCenter::siteName(int value)
{
    // Sites count from 1 and the array from 0, so 3 reads `g_sites[2]`.
    if (value < 1 || value > 3) {
        return std::string();
    }
    std::lock_guard<std::mutex> guard(g_lock);
    return g_sites[value - 1];
}

std::ostream &DataCenter::print(std::ostream &stream, int value)
{
    if (value == e_UNSPECIFIED) {
        return stream << "UNSPECIFIED";
    }
    if (value < 1 || value > 3) {
        return stream << "(* UNKNOWN *)";
    }
    return stream << caseOf(siteName(value), &::toupper);
}

}  // namespace moxu
