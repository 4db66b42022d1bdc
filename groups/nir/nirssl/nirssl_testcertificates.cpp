#include <nirssl_testcertificates.h>

#include <nirssl_sslutil.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace nirssl {
namespace {

EvpPkeyPtr makeKey(bool ec)
{
    return SslUtil::adopt(ec ? EVP_EC_gen("P-256") : EVP_RSA_gen(2048));
}

std::string bioText(BIO *bio)
{
    const std::pmr::string text = SslUtil::memoryBioText(bio);
    return std::string(text.data(), text.size());
}

void require(bool ok, const char *what)
{
    if (!ok) {
        throw std::runtime_error(std::string("test certificate: ") + what);
    }
}

void addExtension(X509 *certificate, X509 *issuer, int nid, const std::string &value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    require(extension != nullptr, "extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// Makes a certificate for `key`, signed by `issuerKey` under `issuer`'s name
// (self-signed when `issuer` is null).
X509Ptr makeCertificate(EVP_PKEY                        *key,
                        const TestCertificates::Options &options,
                        X509                            *issuer,
                        EVP_PKEY                        *issuerKey,
                        bool                             isCa)
{
    X509Ptr certificate = SslUtil::adopt(X509_new());
    require(bool(certificate), "X509_new");
    X509 *x = certificate.get();
    X509_set_version(x, 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7f;
    BIGNUM *number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(x));
    BN_free(number);
    X509_gmtime_adj(X509_getm_notBefore(x), options.notBeforeSeconds);
    X509_gmtime_adj(X509_getm_notAfter(x), options.notAfterSeconds);
    X509_NAME *name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("Sorvel tests"), -1, -1, 0);
    if (!options.commonName.empty()) {
        X509_NAME_add_entry_by_txt(
            name, "CN", MBSTRING_UTF8,
            reinterpret_cast<const unsigned char *>(options.commonName.c_str()), -1, -1, 0);
    }
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(x, key);
    X509 *signer = issuer ? issuer : x;
    if (isCa) {
        addExtension(x, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    else {
        addExtension(x, signer, NID_basic_constraints, "CA:FALSE");
    }
    addExtension(x, signer, NID_subject_key_identifier, "hash");
    if (!options.dnsNames.empty()) {
        std::string names;
        for (const std::string &dns : options.dnsNames) {
            names += (names.empty() ? "DNS:" : ",DNS:") + dns;
        }
        addExtension(x, signer, NID_subject_alt_name, names);
    }
    require(0 != X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256()), "X509_sign");
    return certificate;
}

TestCertificates::KeyPair toPem(X509 *certificate, EVP_PKEY *key)
{
    BioPtr certificateText = SslUtil::createEmptyMemoryBio();
    BioPtr keyText         = SslUtil::createEmptyMemoryBio();
    require(certificateText && keyText, "BIO");
    require(1 == PEM_write_bio_X509(certificateText.get(), certificate), "PEM certificate");
    require(1 == PEM_write_bio_PrivateKey(keyText.get(), key, nullptr, nullptr, 0,
                                          nullptr, nullptr),
            "PEM key");
    return {bioText(certificateText.get()), bioText(keyText.get())};
}

TestCertificates::KeyPair makeAuthority(const char *commonName)
{
    TestCertificates::Options options;
    options.commonName       = commonName;
    options.notAfterSeconds  = 365L * 86400;
    EvpPkeyPtr key           = makeKey(false);
    require(bool(key), "key");
    X509Ptr certificate = makeCertificate(key.get(), options, nullptr, nullptr, true);
    return toPem(certificate.get(), key.get());
}

}  // close unnamed namespace

TestCertificates::TestCertificates()
{
    SslUtil::initialize();
    d_ca = makeAuthority("Sorvel Test CA");
    Options server;
    server.commonName = "localhost";
    server.dnsNames   = {"localhost"};
    d_server          = issue(server);
}

const TestCertificates::KeyPair &TestCertificates::untrustedCa() const
{
    std::call_once(d_untrustedCaMade, [this] { d_untrustedCa = makeAuthority("Sorvel Untrusted CA"); });
    return d_untrustedCa;
}

const TestCertificates::KeyPair &TestCertificates::client() const
{
    std::call_once(d_clientMade, [this] {
        Options client;
        client.commonName = "client";
        d_client          = issue(client);
    });
    return d_client;
}

const TestCertificates &TestCertificates::shared()
{
    static const TestCertificates certificates;
    return certificates;
}

TestCertificates::KeyPair TestCertificates::issue(const Options &options) const
{
    const KeyPair &authority = options.byUntrustedCa ? untrustedCa() : d_ca;
    BioPtr certificateText = SslUtil::createMemoryBio(authority.certificate.data(),
                                                      int(authority.certificate.size()));
    BioPtr keyText = SslUtil::createMemoryBio(authority.key.data(), int(authority.key.size()));
    require(certificateText && keyText, "BIO");
    X509Ptr issuer = SslUtil::adopt(
        PEM_read_bio_X509(certificateText.get(), nullptr, nullptr, nullptr));
    EvpPkeyPtr issuerKey = SslUtil::adopt(
        PEM_read_bio_PrivateKey(keyText.get(), nullptr, nullptr, nullptr));
    require(issuer && issuerKey, "authority");
    EvpPkeyPtr key = makeKey(options.ecKey);
    require(bool(key), "key");
    X509Ptr certificate = makeCertificate(key.get(), options, issuer.get(), issuerKey.get(), false);
    return toPem(certificate.get(), key.get());
}

}  // namespace nirssl
