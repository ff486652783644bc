#pragma once
// A certificate authority made for one test with the openssl command line, and server
// certificates to go with it. Nothing is added to the machine's trust store: a client trusts
// the authority only when given caFile() (the socket's TlsCaFile, or VORNAK_TLS_CA_FILE for
// the program). The files live in a private temporary directory, removed by the destructor.
//
//     TestCertificates certs;
//     ASSERT_TRUE(certs.ready()) << certs.lastError();
//     server.enableTls(certs.trusted());

#include <string>

namespace vornak::test {

class TestCertificates {
  public:
    struct Pair {
        std::string certificate; // PEM file
        std::string key;         // PEM file
    };

    TestCertificates(); // makes the authority
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    bool ready() const { return m_ready; }
    const std::string& lastError() const { return m_lastError; }
    const std::string& caFile() const { return m_caFile; }

    // Each is made on first use; an empty Pair when openssl failed (see lastError()).
    Pair trusted();    // signed by the authority for 127.0.0.1 and localhost
    Pair wrongName();  // signed by the authority, for 127.0.0.2 only
    Pair expired();    // signed by the authority for 127.0.0.1, valid for a day in 2020
    Pair selfSigned(); // for 127.0.0.1, signed by its own key, unknown to the authority
    Pair otherHost();  // signed by the authority for the DNS name other.example only
    // Signed by the authority, CN=localhost and no subjectAltName: the name only in the subject
    Pair commonNameOnly();

  private:
    bool run(const std::string& command);
    // `altNames` empty: no subjectAltName at all. The subject is CN=`commonName` (`name` when
    // empty); `name` names the files.
    Pair signedPair(const std::string& name, const std::string& altNames, bool expiredDates,
                    const std::string& commonName = {});

    std::string m_dir;
    std::string m_caFile;
    std::string m_caKey;
    std::string m_lastError;
    bool m_ready = false;
};

} // namespace vornak::test
