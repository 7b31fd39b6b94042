/*
 * Makes a key and a self-signed certificate, writes both as PEM files for the test server, and
 * returns their paths with the certificate's SHA-256 fingerprint. OpenSSL objects are held by
 * unique_ptr, so they are freed when check() turns a failure into an exception.
 */
#include "support/gstrtsp/TestCertificate.hpp"

#include "ZTFoundation/Hex.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace zt::test {

namespace {

// Takes the free function as a template argument, so the deleter has no state.
template <class T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("OpenSSL: ") + what);
}

void writePem(const std::filesystem::path& path, auto&& write) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    check(f != nullptr, "cannot open PEM file");
    bool ok = write(f);
    // Closed before the result is checked, so a failed write does not leak the file.
    std::fclose(f);
    check(ok, "cannot write PEM");
}

}  // namespace

TestCertificate TestCertificate::make(const std::filesystem::path& dir, const std::string& name, KeyType type,
                                      const std::string& commonName) {
    KeyPtr key;
    const EVP_MD* md = EVP_sha256();
    switch (type) {
        case KeyType::ecP256:
            key.reset(EVP_EC_gen("P-256"));
            break;
        case KeyType::rsa2048:
            key.reset(EVP_RSA_gen(2048));
            break;
        case KeyType::rsa1024Sha1:
            key.reset(EVP_RSA_gen(1024));
            // The digest for the signature; the other key types keep SHA-256.
            md = EVP_sha1();
            break;
    }
    check(key != nullptr, "key generation");

    CertPtr cert(X509_new());
    check(cert != nullptr, "X509_new");
    // Versions count from zero in the encoding: 2 means X.509 v3.
    X509_set_version(cert.get(), 2);
    // Static, so successive certificates in one process get serials 1, 2, 3.
    static long serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    // Valid from an hour ago until 30 days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 30);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    // The issuer equals the subject, and the key below is the certificate's own: self-signed.
    X509_set_issuer_name(cert.get(), subject);
    // Comes after all fields are set, because the signature covers them. Returns the signature's
    // size, or 0 on failure.
    check(X509_sign(cert.get(), key.get(), md) > 0, "X509_sign");

    TestCertificate out;
    out.certificateFile = dir / (name + ".crt");
    out.keyFile = dir / (name + ".key");
    writePem(out.certificateFile, [&](std::FILE* f) { return PEM_write_X509(f, cert.get()) == 1; });
    writePem(out.keyFile, [&](std::FILE* f) {
        // No cipher and no passphrase, so the server can read the key without a prompt.
        return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Taken over the whole signed certificate, with SHA-256 whatever digest signed it.
    check(X509_digest(cert.get(), EVP_sha256(), digest, &len) == 1, "X509_digest");
    out.sha256 = hex::encode(ByteView(digest, len), ":");
    return out;
}

}  // namespace zt::test
