#include "DeviceTLSPolicy.h"

#include "TLSPinCheck.h"
#include "TLSPinStore.h"
#include "platform/Paths.h"

#include <openssl/x509.h>

#include <atomic>
#include <memory>
#include <system_error>

namespace devices {

namespace {

std::atomic<bool> pinsChanged{false};

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

const char* fileErrorText(QNTR::TLSPinStore::FileError error) {
    switch (error) {
    case QNTR::TLSPinStore::FileError::kNone:
        return "";
    case QNTR::TLSPinStore::FileError::kCannotOpen:
        return "cannot read the pin file";
    case QNTR::TLSPinStore::FileError::kMalformed:
        return "the pin file is malformed";
    case QNTR::TLSPinStore::FileError::kCannotWrite:
        return "cannot write the pin file";
    }
    return "pin file error";
}

}  // namespace

platform::URLTrustVerdict decideDeviceTrust(const platform::URLTrustQuery& query) {
    if (query.chainDer.empty() || query.chainDer.front().empty())
        return platform::URLTrustVerdict::refuse;
    const platform::Bytes& der = query.chainDer.front();
    const unsigned char* cursor = der.data();
    std::unique_ptr<X509, X509Free> certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (!certificate)
        return platform::URLTrustVerdict::refuse;
    // The library's own digest, so that the socket layer and the URL session pin alike.
    const std::string digest = QNTR::certificateSha256(certificate.get());
    if (digest.empty())
        return platform::URLTrustVerdict::refuse;
    switch (QNTR::TLSPinStore::instance().checkOrPin(query.host, query.port, digest)) {
    case QNTR::TLSPinStore::Verdict::kPinned:
        pinsChanged = true;
        return platform::URLTrustVerdict::accept;
    case QNTR::TLSPinStore::Verdict::kMatched:
        return platform::URLTrustVerdict::accept;
    case QNTR::TLSPinStore::Verdict::kChanged:
        return platform::URLTrustVerdict::certificateChanged;
    }
    return platform::URLTrustVerdict::refuse;
}

platform::URLTLSPolicy deviceTLSPolicy() {
    platform::URLTLSPolicy policy;
    policy.trust = decideDeviceTrust;
    return policy;
}

bool devicePinsChanged() { return pinsChanged; }

std::filesystem::path devicePinFile() { return platform::Paths::configDirectory() / "tls_pins.txt"; }

bool loadDevicePins(const std::filesystem::path& file, std::string* error) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec) && !ec) {
        QNTR::TLSPinStore::instance().clear();
        pinsChanged = false;
        return true;
    }
    std::size_t badLine = 0;
    const auto result = QNTR::TLSPinStore::instance().load(file.string(), &badLine);
    if (result != QNTR::TLSPinStore::FileError::kNone) {
        if (error != nullptr) {
            *error = fileErrorText(result);
            if (result == QNTR::TLSPinStore::FileError::kMalformed)
                *error += " (line " + std::to_string(badLine) + ")";
        }
        return false;
    }
    pinsChanged = false;
    return true;
}

bool saveDevicePins(const std::filesystem::path& file, std::string* error) {
    const auto result = QNTR::TLSPinStore::instance().save(file.string());
    if (result != QNTR::TLSPinStore::FileError::kNone) {
        if (error != nullptr)
            *error = fileErrorText(result);
        return false;
    }
    pinsChanged = false;
    return true;
}

}  // namespace devices
