// The certificate the server makes for itself is kept while it lasts and names the machine, and
// made anew when it nears its end or a name is missing.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "certificate_maker.h"
#include "server_certificate.h"
#include "temp_folder.h"

namespace tavrix::server {
namespace {

const std::vector<std::string> kNames = {"localhost", "127.0.0.1", "::1", "desk.local"};

void WriteMade(const std::filesystem::path& folder, const std::vector<std::string>& names,
               int days) {
    std::string problem;
    const auto made = MakeCertificate(names, days, problem);
    ASSERT_TRUE(made) << problem;
    std::ofstream(folder / kMadeCertificateFile) << made->certificatePem;
    std::ofstream(folder / kMadeKeyFile) << made->keyPem;
}

TEST(ServerCertificateTest, AMadeCertificateIsKeptUntilItNearsItsEndOrMissesAName) {
    struct Case {
        const char* what;
        std::vector<std::string> madeFor;
        int days;
        bool madeAnew;
    };
    const Case cases[] = {
        {"a year to go, every name", kNames, kMadeCertificateDays, false},
        {"31 days to go", kNames, kRenewalDays + 1, false},
        {"29 days to go", kNames, kRenewalDays - 1, true},
        {"a name of the machine missing", {"localhost", "127.0.0.1"}, kMadeCertificateDays, true},
    };
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempFolder folder;
        WriteMade(folder.Path(), c.madeFor, c.days);
        std::string problem;
        const auto before = LoadTlsIdentity(
            {folder.Path() / kMadeCertificateFile, folder.Path() / kMadeKeyFile}, problem);
        ASSERT_TRUE(before) << problem;
        const CertificateInUse chosen = ChooseCertificate(folder.Path(), std::nullopt, kNames, now);
        ASSERT_TRUE(chosen.identity) << chosen.problem;
        EXPECT_EQ(chosen.problem, "");
        const QSslCertificate& inUse = chosen.identity->chain.front();
        EXPECT_EQ(FingerprintOf(inUse) != FingerprintOf(before->chain.front()), c.madeAnew);
        EXPECT_EQ(chosen.fingerprint, FingerprintOf(inUse));
        EXPECT_FALSE(MadeCertificateIsDue(inUse, kNames, now));
        // What is in use is what the folder keeps.
        const auto kept = LoadTlsIdentity(
            {folder.Path() / kMadeCertificateFile, folder.Path() / kMadeKeyFile}, problem);
        ASSERT_TRUE(kept) << problem;
        EXPECT_EQ(FingerprintOf(kept->chain.front()), chosen.fingerprint);
    }
}

TEST(ServerCertificateTest, TheMadeCertificateNamesEachNameByItsKind) {
    std::string problem;
    const auto made = MakeCertificate(kNames, kMadeCertificateDays, problem);
    ASSERT_TRUE(made) << problem;
    const QSslCertificate certificate(QByteArray::fromStdString(made->certificatePem));
    const auto names = certificate.subjectAlternativeNames();
    EXPECT_EQ(names.values(QSsl::DnsEntry).size(), 2);
    EXPECT_TRUE(names.values(QSsl::DnsEntry).contains("desk.local"));
    EXPECT_TRUE(names.values(QSsl::IpAddressEntry).contains("127.0.0.1"));
    EXPECT_EQ(names.values(QSsl::IpAddressEntry).size(), 2);
    EXPECT_FALSE(MadeCertificateIsDue(certificate, kNames, QDateTime::currentDateTimeUtc()));
    EXPECT_TRUE(made->keyPem.starts_with("-----BEGIN PRIVATE KEY-----"));
}

}  // namespace
}  // namespace tavrix::server
