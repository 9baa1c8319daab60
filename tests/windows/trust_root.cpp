// trust-root add|remove FILE.pem
//
// Adds the PEM certificate to the current user's Root store, or removes it
// from there (every copy). Exit status 0 on success.

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/handle.hpp"

namespace {

BOOL closeStore(void* s) { return CertCloseStore(static_cast<HCERTSTORE>(s), 0); }
using Store = sorvik::core::CHandle<void, &closeStore>;
using Certificate = sorvik::core::CHandle<const CERT_CONTEXT, &CertFreeCertificateContext>;

int fail(const char* what) {
    std::fprintf(stderr, "trust-root: %s (error %lu)\n", what, GetLastError());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::string(argv[1]) != "add" && std::string(argv[1]) != "remove")) {
        std::fprintf(stderr, "usage: trust-root add|remove FILE.pem\n");
        return 2;
    }
    const bool add = std::string(argv[1]) == "add";
    std::ifstream in(argv[2], std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (pem.empty()) return fail("cannot read the certificate file");
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
        return fail("no PEM certificate in the file");
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr))
        return fail("no PEM certificate in the file");

    // The current user's own Root store, not the collection CertOpenSystemStore
    // gives, from which wine deletes one copy of several.
    Store store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root"));
    if (!store) return fail("cannot open the Root store");
    if (add) {
        if (!CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), size,
                                              CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
            return fail("cannot add the certificate");
        return 0;
    }
    Certificate wanted(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size));
    if (!wanted) return fail("not a certificate");
    int removed = 0;
    while (const CERT_CONTEXT* found = CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0,
                                                                  CERT_FIND_EXISTING, wanted.get(), nullptr)) {
        // Deleting frees the context found.
        if (!CertDeleteCertificateFromStore(found)) return fail("cannot remove the certificate");
        ++removed;
    }
    if (removed == 0) return fail("the certificate is not in the Root store");
    // Wine's registry store writes deletions back only when told to.
    if (!CertControlStore(store.get(), 0, CERT_STORE_CTRL_COMMIT, nullptr)) return fail("cannot save the Root store");
    return 0;
}
