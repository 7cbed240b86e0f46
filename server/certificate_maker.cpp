#include "certificate_maker.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <memory>

namespace tavrix::server {

namespace {

template <auto Free>
struct Freer {
    template <typename T>
    void operator()(T* pointer) const {
        Free(pointer);
    }
};
using KeyPointer = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using CertificatePointer = std::unique_ptr<X509, Freer<X509_free>>;
using BioPointer = std::unique_ptr<BIO, Freer<BIO_free>>;
using NumberPointer = std::unique_ptr<BIGNUM, Freer<BN_free>>;
using NamesPointer = std::unique_ptr<GENERAL_NAMES, Freer<GENERAL_NAMES_free>>;
using ExtensionPointer = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION_free>>;

// The extensions every certificate of ours carries besides its names: a server's, for TLS only.
struct Extension {
    int nid;
    const char* value;
};
constexpr std::array kExtensions = {
    Extension{NID_basic_constraints, "critical,CA:FALSE"},
    Extension{NID_key_usage, "critical,digitalSignature"},
    Extension{NID_ext_key_usage, "serverAuth"},
    Extension{NID_subject_key_identifier, "hash"},
};

std::string OpenSslProblem(const char* step) {
    std::array<char, 256> text{};
    ERR_error_string_n(ERR_get_error(), text.data(), text.size());
    ERR_clear_error();
    return std::string("Could not make the server's certificate (") + step + ": " + text.data() +
           ").";
}

// An address is an IP entry; anything else a DNS one.
bool AddName(GENERAL_NAMES& names, const std::string& name) {
    GENERAL_NAME* entry = GENERAL_NAME_new();
    if (ASN1_OCTET_STRING* address = a2i_IPADDRESS(name.c_str()); address != nullptr) {
        GENERAL_NAME_set0_value(entry, GEN_IPADD, address);
    } else {
        ASN1_IA5STRING* text = ASN1_IA5STRING_new();
        ASN1_STRING_set(text, name.data(), static_cast<int>(name.size()));
        GENERAL_NAME_set0_value(entry, GEN_DNS, text);
    }
    if (sk_GENERAL_NAME_push(&names, entry) == 0) {
        GENERAL_NAME_free(entry);
        return false;
    }
    return true;
}

std::string TextOf(BIO& bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(&bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

}  // namespace

std::optional<MadeCertificate> MakeCertificate(const std::vector<std::string>& names, int validDays,
                                               std::string& problem) {
    const KeyPointer key(EVP_EC_gen("P-256"));
    if (!key) {
        problem = OpenSslProblem("the key");
        return std::nullopt;
    }
    const CertificatePointer certificate(X509_new());
    X509* x509 = certificate.get();
    const NumberPointer serial(BN_new());
    constexpr int kSerialBits = 127;  // positive, and as random as the rules allow
    if (x509 == nullptr || !serial || X509_set_version(x509, X509_VERSION_3) == 0 ||
        BN_rand(serial.get(), kSerialBits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 0 ||
        BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x509)) == nullptr) {
        problem = OpenSslProblem("the serial number");
        return std::nullopt;
    }
    // A minute back, for a phone whose clock runs a little behind.
    constexpr long kClockSlackSeconds = 60;
    X509_gmtime_adj(X509_getm_notBefore(x509), -kClockSlackSeconds);
    X509_time_adj_ex(X509_getm_notAfter(x509), validDays, 0, nullptr);
    X509_set_pubkey(x509, key.get());
    X509_NAME* subject = X509_get_subject_name(x509);
    const std::string commonName = names.empty() ? std::string("localhost") : names.front();
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("TavrixServer"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(x509, subject);

    const NamesPointer alternatives(GENERAL_NAMES_new());
    for (const std::string& name : names) {
        if (!AddName(*alternatives, name)) {
            problem = OpenSslProblem("the names");
            return std::nullopt;
        }
    }
    if (X509_add1_ext_i2d(x509, NID_subject_alt_name, alternatives.get(), 0, X509V3_ADD_DEFAULT) !=
        1) {
        problem = OpenSslProblem("the names");
        return std::nullopt;
    }
    X509V3_CTX context;
    X509V3_set_ctx(&context, x509, x509, nullptr, nullptr, 0);
    for (const Extension& wanted : kExtensions) {
        const ExtensionPointer extension(
            X509V3_EXT_conf_nid(nullptr, &context, wanted.nid, wanted.value));
        if (!extension || X509_add_ext(x509, extension.get(), -1) == 0) {
            problem = OpenSslProblem("an extension");
            return std::nullopt;
        }
    }
    if (X509_sign(x509, key.get(), EVP_sha256()) == 0) {
        problem = OpenSslProblem("the signature");
        return std::nullopt;
    }

    const BioPointer certificateText(BIO_new(BIO_s_mem()));
    const BioPointer keyText(BIO_new(BIO_s_mem()));
    if (!certificateText || !keyText || PEM_write_bio_X509(certificateText.get(), x509) == 0 ||
        PEM_write_bio_PrivateKey(keyText.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) ==
            0) {
        problem = OpenSslProblem("the PEM text");
        return std::nullopt;
    }
    return MadeCertificate{TextOf(*certificateText), TextOf(*keyText)};
}

}  // namespace tavrix::server
