// With the check on and no trust file, a server is trusted when the system
// trusts its root. On Windows that is the certificate store, which the TLS
// library does not read by itself; the case puts the test CA into the
// machine's store of third-party roots (AuthRoot), which Windows trusts as
// it trusts ROOT, for its run and takes it out again. (Wine's ROOT is the
// host's trust file and takes no additions.) The store is the machine's:
// the program runs alone, in a Wine prefix of its own, so that no other
// test's check sees the CA meanwhile.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#endif

#include <algorithm>
#include <string>
#include <vector>

#include "net/mail_ssl_io_handler.h"
#include "net/net_test_util.h"
#include "platform/system_root_certificates.h"
#include "support/scripted_peer.h"

namespace kdv::testing {
namespace {

#ifdef _WIN32
// The test CA in LocalMachine\AuthRoot while the object lives.
class TTrustedTestCa {
public:
    TTrustedTestCa() {
        const std::string& pem = TestCaCertificatePem();
        DWORD size = 0;
        ::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                               nullptr, nullptr);
        der_.assign(size, '\0');
        if (!::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                                    reinterpret_cast<BYTE*>(der_.data()), &size, nullptr, nullptr)) {
            ADD_FAILURE() << "the test CA does not decode";
            return;
        }
        der_.resize(size);
        store_ = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"AuthRoot");
        if (store_ == nullptr) {
            ADD_FAILURE() << "no machine store of third-party roots: " << ::GetLastError();
            return;
        }
        // Each test process makes a CA of its own under the same name: one
        // left by a run that was killed would be found first and fail the
        // signature check.
        if (PCCERT_CONTEXT ours = ::CertCreateCertificateContext(
                X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der_.data()), size)) {
            while (PCCERT_CONTEXT old = ::CertFindCertificateInStore(store_, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_NAME,
                                                                     &ours->pCertInfo->Subject, nullptr)) {
                ::CertDeleteCertificateFromStore(old);
            }
            ::CertFreeCertificateContext(ours);
        }
        if (!::CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der_.data()),
                                                size, CERT_STORE_ADD_REPLACE_EXISTING, &added_)) {
            ADD_FAILURE() << "the test CA is not taken into the store: " << ::GetLastError();
        }
        Commit();
    }
    ~TTrustedTestCa() {
        // Deleting frees the context as well.
        if (added_ != nullptr) ::CertDeleteCertificateFromStore(added_);
        if (store_ != nullptr) {
            Commit();
            ::CertCloseStore(store_, 0);
        }
    }
    const std::string& Der() const { return der_; }
    TTrustedTestCa(const TTrustedTestCa&) = delete;
    TTrustedTestCa& operator=(const TTrustedTestCa&) = delete;

private:
    // Wine writes a registry store back only when told to; Windows at once,
    // where this does nothing more.
    void Commit() { ::CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr); }

    std::string der_;
    HCERTSTORE store_ = nullptr;
    PCCERT_CONTEXT added_ = nullptr;
};

// A POP3-like link with implicit TLS, the check on and no trust file.
void ConnectCheckedWithoutTrustFile(const TScriptedPeer& peer) {
    TMailSSLIOHandlerSocketOpenSSL tls;
    tls.SSLOptions.SetSSLVersions({TMailSSLVersion::sslvTLSv1_2});
    tls.SSLOptions.Mode = TMailSSLMode::sslmClient;
    tls.SSLOptions.VerifyMode = {TMailSSLVerifyModeFlag::sslvrfPeer};
    TTestClient client;
    client.SetIOHandler(&tls);
    client.SetUseTLS(TUseTLS::utUseImplicitTLS);
    client.Host = "localhost";
    client.Port = peer.Port();
    client.ReadTimeout = 3000;
    client.Connect();
    EXPECT_EQ(client.IO().ReadLn(), "+OK");
}

#endif

TEST(SystemRootStore, TrustsAServerWhoseRootTheSystemTrusts) {
#ifndef _WIN32
    GTEST_SKIP() << "the system's store here is the TLS library's default paths, which the test may not change";
#else
    // Only the trusted side: the process keeps the TLS settings it built
    // first (the store is read once per process), and the refusal without
    // the root is the certificate table's "UnknownIssuerRefusedWhenChecked".
    TTrustedTestCa trusted;
    const std::vector<std::string> roots = SystemRootCertificates();
    ASSERT_NE(std::find(roots.begin(), roots.end(), trusted.Der()), roots.end())
        << "the test CA is not among the " << roots.size() << " roots the system trusts";
    TScriptedPeer known({StartTls(TPeerCertificate::CaSigned), Send("+OK")});
    ConnectCheckedWithoutTrustFile(known);
#endif
}

}  // namespace
}  // namespace kdv::testing
