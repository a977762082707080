// The stand-in hosts' certificate, made fresh at every start so that no key is ever stored.
#pragma once

#include <string>

typedef struct _GTlsCertificate GTlsCertificate;

namespace portals {

struct MadeCertificate {
    GTlsCertificate* certificate = nullptr;  // owned by the caller (g_object_unref); null on failure
    std::string certificate_pem;             // the certificate alone, without its key
    std::string error;                       // why it failed, otherwise empty
};

// A self-signed ECDSA P-256 server certificate for "*.<parent_domain>", "<parent_domain>"
// and the foreign site's host, valid from an hour ago for two days.
MadeCertificate make_certificate(const std::string& parent_domain);

}  // namespace portals
