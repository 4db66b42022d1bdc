#ifndef INCLUDED_KIVNET_HTTPRECORDS
#define INCLUDED_KIVNET_HTTPRECORDS

// The small records of HTTP header values: a host with an optional port, a
// content type with its known parameters, one element of a Via field, and
// a response status line.  The first three are codec-visible sequences
// (the codec type protocol), so the header field sets that hold them
// encode through every codec; all print on one line as
// "[ Label = value ... ]", a null member as "NULL".
//
// Also here: the by-id and by-name protocol operations and the one-line
// print shared by every kivnet record (`kivnet_HttpSequence_Imp`, over a
// record's `each`, which visits its members in id order with their rows),
// and the value printer (`kivnet_HttpPrint_Imp`).
//
// Plain values, allocator-aware (`kyrma::Allocator *` last); one thread at
// a time per object.
//
//   kivnet_HttpHost host;
//   host.name = "example.com";
//   host.port = 8080;
//   std::cout << host;          // [ Name = example.com Port = 8080 ]

#include <kofber_codectype.h>
#include <kofber_memberinfo.h>

#include <kivnet_httpenums.h>

#include <kemt_datetimetz.h>

#include <cstring>
#include <memory_resource>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kyrma {
class Allocator;
}

// Writes one member value in the print form.
struct kivnet_HttpPrint_Imp {
    template <class T>
    static void value(std::ostream &out, const T &v)
    {
        if constexpr (kofber::CodecType_Imp::IsOptional<T>::value) {
            if (v) {
                value(out, *v);
            }
            else {
                out << "NULL";
            }
        }
        else if constexpr (kofber::CodecType_Imp::IsVector<T>::value) {
            out << "[ ";
            for (const auto &e : v) {
                value(out, e);
                out << ' ';
            }
            out << "]";
        }
        else {
            out << v;
        }
    }
};

// The protocol operations and the print of a record `D` that provides
// `k_INFO` (its rows), `k_LABELS` (print labels) and `each(self, f)`.
template <class D>
struct kivnet_HttpSequence_Imp {
    static constexpr int k_CODEC_CATEGORY = kofber::CodecCategory::e_SEQUENCE;

    template <class V>
    int manipulateAttributes(V &&v)
    {
        return D::each(self(), v);
    }
    template <class V>
    int accessAttributes(V &&v) const
    {
        return D::each(self(), v);
    }
    template <class V>
    int manipulateAttribute(V &&v, int id)
    {
        bool      found = false;
        const int rc =
            D::each(self(), [&](auto &m, const kofber::MemberInfo &i) {
                if (i.id != id) {
                    return 0;
                }
                found = true;
                return v(m, i);
            });
        return found ? rc : -1;
    }
    template <class V>
    int manipulateAttribute(V &&v, const char *name, int length)
    {
        const kofber::MemberInfo *info = lookupAttributeInfo(name, length);
        return info ? manipulateAttribute(v, info->id) : -1;
    }
    template <class V>
    int accessAttribute(V &&v, int id) const
    {
        bool      found = false;
        const int rc =
            D::each(self(), [&](const auto &m, const kofber::MemberInfo &i) {
                if (i.id != id) {
                    return 0;
                }
                found = true;
                return v(m, i);
            });
        return found ? rc : -1;
    }
    static const kofber::MemberInfo *lookupAttributeInfo(int id)
    {
        for (const kofber::MemberInfo &i : D::k_INFO) {
            if (i.id == id) {
                return &i;
            }
        }
        return nullptr;
    }

    // By length, then ASCII case-insensitively.
    static const kofber::MemberInfo *lookupAttributeInfo(const char *name,
                                                         int         length)
    {
        for (const kofber::MemberInfo &i : D::k_INFO) {
            if (i.nameLength == length
                && equalsCaseless(i.name, name, length)) {
                return &i;
            }
        }
        return nullptr;
    }

    // Every nullable member null, every list empty, strings empty.
    void reset()
    {
        D::each(self(), [](auto &m, const kofber::MemberInfo &) {
            kofber::CodecTypeUtil::reset(&m);
            return 0;
        });
    }

    // "[ Label value Label value ... ]" on one line.
    std::ostream &print(std::ostream &out) const
    {
        out << "[ ";
        int index = 0;
        D::each(self(), [&](const auto &m, const kofber::MemberInfo &) {
            out << D::k_LABELS[index++];
            kivnet_HttpPrint_Imp::value(out, m);
            out << ' ';
            return 0;
        });
        return out << "]";
    }

    friend std::ostream &operator<<(std::ostream &out, const D &record)
    {
        return record.print(out);
    }

    static bool equalsCaseless(const char *a, const char *b, int length)
    {
        for (int i = 0; i < length; ++i) {
            if (lower(a[i]) != lower(b[i])) {
                return false;
            }
        }
        return true;
    }
    static unsigned char lower(char c)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + 32) : u;
    }

    // The base holds nothing: records compare by their members.
    friend bool operator==(const kivnet_HttpSequence_Imp &,
                           const kivnet_HttpSequence_Imp &)
    {
        return true;
    }

  private:
    D       &self() { return static_cast<D &>(*this); }
    const D &self() const { return static_cast<const D &>(*this); }
};

class kivnet_HttpHost : public kivnet_HttpSequence_Imp<kivnet_HttpHost> {
  public:
    std::pmr::string   name;
    std::optional<int> port;

    static const kofber::MemberInfo k_INFO[2];
    static const char *const        k_LABELS[2];

    explicit kivnet_HttpHost(kyrma::Allocator *basicAllocator = nullptr);
    kivnet_HttpHost(const kivnet_HttpHost &original,
                    kyrma::Allocator      *basicAllocator = nullptr);
    kivnet_HttpHost &operator=(const kivnet_HttpHost &) = default;

    template <class S, class F>
    static int each(S &s, F &&f)
    {
        int rc = f(s.name, k_INFO[0]);
        return rc ? rc : f(s.port, k_INFO[1]);
    }

    friend bool operator==(const kivnet_HttpHost &,
                           const kivnet_HttpHost &) = default;
};

class kivnet_HttpContentType
: public kivnet_HttpSequence_Imp<kivnet_HttpContentType> {
  public:
    std::pmr::string                type;
    std::pmr::string                subType;
    std::optional<std::pmr::string> charset;
    std::optional<std::pmr::string> boundary;
    std::optional<std::pmr::string> id;
    std::optional<std::pmr::string> name;

    static const kofber::MemberInfo k_INFO[6];
    static const char *const        k_LABELS[6];

    explicit kivnet_HttpContentType(kyrma::Allocator *basicAllocator = nullptr);
    kivnet_HttpContentType(const kivnet_HttpContentType &original,
                           kyrma::Allocator *basicAllocator = nullptr);
    kivnet_HttpContentType &operator=(const kivnet_HttpContentType &) = default;

    template <class S, class F>
    static int each(S &s, F &&f)
    {
        int rc = 0;
        (void)((rc = f(s.type, k_INFO[0])) || (rc = f(s.subType, k_INFO[1]))
               || (rc = f(s.charset, k_INFO[2]))
               || (rc = f(s.boundary, k_INFO[3]))
               || (rc = f(s.id, k_INFO[4])) || (rc = f(s.name, k_INFO[5])));
        return rc;
    }

    friend bool operator==(const kivnet_HttpContentType &,
                           const kivnet_HttpContentType &) = default;
};

class kivnet_HttpViaRecord
: public kivnet_HttpSequence_Imp<kivnet_HttpViaRecord> {
  public:
    std::optional<std::pmr::string> protocolName;
    std::pmr::string                protocolVersion;
    kivnet_HttpHost                 viaHost;
    std::optional<std::pmr::string> comment;

    static const kofber::MemberInfo k_INFO[4];
    static const char *const        k_LABELS[4];

    explicit kivnet_HttpViaRecord(kyrma::Allocator *basicAllocator = nullptr);
    kivnet_HttpViaRecord(const kivnet_HttpViaRecord &original,
                         kyrma::Allocator           *basicAllocator = nullptr);
    kivnet_HttpViaRecord &operator=(const kivnet_HttpViaRecord &) = default;

    template <class S, class F>
    static int each(S &s, F &&f)
    {
        int rc = 0;
        (void)((rc = f(s.protocolName, k_INFO[0]))
               || (rc = f(s.protocolVersion, k_INFO[1]))
               || (rc = f(s.viaHost, k_INFO[2]))
               || (rc = f(s.comment, k_INFO[3])));
        return rc;
    }

    friend bool operator==(const kivnet_HttpViaRecord &,
                           const kivnet_HttpViaRecord &) = default;
};

// Filled by `kivnet_HttpParserUtil::parseStatusLine`.
class kivnet_HttpStatusLine {
  public:
    std::pmr::string reasonPhrase;
    int              majorVersion = 0;
    int              minorVersion = 0;
    int              statusCode   = 0;

    explicit kivnet_HttpStatusLine(kyrma::Allocator *basicAllocator = nullptr);
    kivnet_HttpStatusLine(const kivnet_HttpStatusLine &original,
                          kyrma::Allocator *basicAllocator = nullptr);
    kivnet_HttpStatusLine &operator=(const kivnet_HttpStatusLine &) = default;

    // "[ ReasonPhrase = .. MajorVersion = .. MinorVersion = .. StatusCode
    // = .. ]"
    std::ostream &print(std::ostream &out) const;

    // The form of the client's log lines: "[ MajorVersion = .. MinorVersion
    // = .. StatusCode = .. ReasonPhrase = .. ]", indented by `level` *
    // |spacesPerLevel| spaces unless `level` is negative, followed by a
    // newline unless `spacesPerLevel` is negative (the one-line form).
    std::ostream &print(std::ostream &out,
                        int           level,
                        int           spacesPerLevel) const;

    friend bool operator==(const kivnet_HttpStatusLine &,
                           const kivnet_HttpStatusLine &) = default;
};

std::ostream &operator<<(std::ostream &out, const kivnet_HttpStatusLine &v);

// The first line of a request a client sends: method, target and version.
class kivnet_HttpRequestLine {
  public:
    std::pmr::string                requestUri;
    int                             majorVersion = 0;
    int                             minorVersion = 0;
    kivnet_HttpRequestMethod::Value method = kivnet_HttpRequestMethod::GET;

    explicit kivnet_HttpRequestLine(kyrma::Allocator *basicAllocator = nullptr);
    kivnet_HttpRequestLine(const kivnet_HttpRequestLine &original,
                           kyrma::Allocator *basicAllocator = nullptr);
    kivnet_HttpRequestLine &operator=(const kivnet_HttpRequestLine &) = default;

    // "[ Method = .. RequestUri = .. MajorVersion = .. MinorVersion = .. ]"
    // with the indentation and newline rules of the status line's print.
    std::ostream &print(std::ostream &out,
                        int           level          = 0,
                        int           spacesPerLevel = -1) const;

    friend bool operator==(const kivnet_HttpRequestLine &,
                           const kivnet_HttpRequestLine &) = default;
};

#endif
