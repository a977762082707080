/*
 * Builds a short-lived TLS server identity in memory with GnuTLS and hands it over as a GIO
 * certificate. make_certificate generates a key, fills in and signs the certificate, exports both
 * as PEM and loads the joined text through GIO. A step that fails ends the work with a null
 * certificate and an error that names the step.
 */
#include "certificate.h"
#include "routing.h"

#include <gio/gio.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <ctime>
#include <memory>

namespace portals {

namespace {

// GnuTLS handles are pointers to these _int structs, so unique_ptr can own them and every early
// return frees them.
struct CrtDeleter {
    void operator()(gnutls_x509_crt_int* crt) const { gnutls_x509_crt_deinit(crt); }
};
struct KeyDeleter {
    void operator()(gnutls_x509_privkey_int* key) const { gnutls_x509_privkey_deinit(key); }
};

// Takes the text out of a datum that GnuTLS allocated, and frees the datum.
std::string take_datum(gnutls_datum_t& datum) {
    std::string text(reinterpret_cast<const char*>(datum.data), datum.size);
    gnutls_free(datum.data);
    // Resetting the datum leaves no dangling pointer in the caller's variable.
    datum = {};
    return text;
}

MadeCertificate failure(const char* step, int rc) {
    MadeCertificate made;
    made.error = std::string("certificate: ") + step + ": " + gnutls_strerror(rc);
    return made;
}

}  // namespace

MadeCertificate make_certificate(const std::string& parent_domain) {
    const std::string wildcard = "*." + parent_domain;

    // The raw handle passes to its owner only after init succeeds, so deinit never sees a handle
    // that was not made.
    gnutls_x509_privkey_t raw_key = nullptr;
    if (int rc = gnutls_x509_privkey_init(&raw_key); rc < 0) return failure("key", rc);
    std::unique_ptr<gnutls_x509_privkey_int, KeyDeleter> key(raw_key);
    gnutls_x509_crt_t raw_crt = nullptr;
    if (int rc = gnutls_x509_crt_init(&raw_crt); rc < 0) return failure("certificate", rc);
    std::unique_ptr<gnutls_x509_crt_int, CrtDeleter> crt(raw_crt);

    if (int rc = gnutls_x509_privkey_generate(key.get(), GNUTLS_PK_ECDSA,
                                              GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
        rc < 0)
        return failure("generate key", rc);

    // A random positive serial keeps certificates of separate runs apart for clients that
    // remember what they have seen.
    unsigned char serial[16];
    if (int rc = gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial); rc < 0) return failure("serial", rc);
    // Clearing the top bit keeps the encoded integer positive: a first byte of 0xff becomes 0x7f.
    serial[0] &= 0x7f;

    // The hour of back-dating absorbs clock differences between processes and the time
    // the certificate takes to reach its first client.
    const time_t now = time(nullptr);
    int rc = 0;
    // Keeps the first negative result. Later calls still run, but their results no longer change
    // rc, so one check after the last step is enough.
    auto step = [&rc](int result) { if (rc >= 0) rc = result; };
    step(gnutls_x509_crt_set_version(crt.get(), 3));
    step(gnutls_x509_crt_set_serial(crt.get(), serial, sizeof serial));
    step(gnutls_x509_crt_set_activation_time(crt.get(), now - 3600));
    step(gnutls_x509_crt_set_expiration_time(crt.get(), now + 2 * 86400));
    step(gnutls_x509_crt_set_dn_by_oid(crt.get(), GNUTLS_OID_X520_COMMON_NAME, 0, wildcard.data(), wildcard.size()));
    // FSAN_SET starts the list of names and FSAN_APPEND extends it. A wildcard stands for exactly
    // one label, so the bare parent domain needs its own entry.
    step(gnutls_x509_crt_set_subject_alt_name(crt.get(), GNUTLS_SAN_DNSNAME, wildcard.data(), wildcard.size(),
                                              GNUTLS_FSAN_SET));
    step(gnutls_x509_crt_set_subject_alt_name(crt.get(), GNUTLS_SAN_DNSNAME, parent_domain.data(),
                                              parent_domain.size(), GNUTLS_FSAN_APPEND));
    step(gnutls_x509_crt_set_subject_alt_name(crt.get(), GNUTLS_SAN_DNSNAME, foreign_host.data(), foreign_host.size(),
                                              GNUTLS_FSAN_APPEND));
    // Not a CA (0), and without a path length limit (-1).
    step(gnutls_x509_crt_set_basic_constraints(crt.get(), 0, -1));
    step(gnutls_x509_crt_set_key_usage(crt.get(), GNUTLS_KEY_DIGITAL_SIGNATURE));
    step(gnutls_x509_crt_set_key_purpose_oid(crt.get(), GNUTLS_KP_TLS_WWW_SERVER, 0));
    step(gnutls_x509_crt_set_key(crt.get(), key.get()));
    // Passing the same certificate as subject and issuer makes it self-signed. Signing comes last
    // because the signature covers the fields set above.
    step(gnutls_x509_crt_sign2(crt.get(), crt.get(), key.get(), GNUTLS_DIG_SHA256, 0));
    if (rc < 0) return failure("fill in", rc);

    gnutls_datum_t crt_pem{}, key_pem{};
    if (rc = gnutls_x509_crt_export2(crt.get(), GNUTLS_X509_FMT_PEM, &crt_pem); rc < 0) return failure("export", rc);
    MadeCertificate made;
    made.certificate_pem = take_datum(crt_pem);
    if (rc = gnutls_x509_privkey_export2_pkcs8(key.get(), GNUTLS_X509_FMT_PEM, nullptr, GNUTLS_PKCS_PLAIN, &key_pem);
        rc < 0)
        return failure("export key", rc);
    // GIO reads the certificate and its key from one PEM text; certificate_pem itself stays
    // without the key.
    std::string both = made.certificate_pem + take_datum(key_pem);

    GError* error = nullptr;
    made.certificate = g_tls_certificate_new_from_pem(both.c_str(), static_cast<gssize>(both.size()), &error);
    if (!made.certificate) {
        made.error = std::string("certificate: load: ") + error->message;
        // On failure the caller gets only the error, not a PEM text without a loaded certificate.
        made.certificate_pem.clear();
        g_error_free(error);
    }
    return made;
}

}  // namespace portals
