/*
 * Builds a throwaway certificate authority and server certificates by running the openssl command
 * line through std::system, with every file kept in one directory made by mkdtemp. The constructor
 * makes that directory and the authority's key and certificate, and sets m_ready from that one
 * command's result. Each public maker either calls signedPair or makes a self-signed pair, and
 * returns the files already there when the certificate exists. run sends each command's output to
 * a log in the same directory and, on failure, copies the command and that log into m_lastError.
 * The destructor removes the whole directory, so no returned path outlives the object.
 */
#include "TestCertificates.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace vornak::test {

namespace fs = std::filesystem;

namespace {

// Key options shared by every request: a fresh P-256 elliptic-curve key each time, written without
// a passphrase (-nodes), so later openssl steps and servers read it directly.
constexpr const char* kNewKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TestCertificates::TestCertificates() {
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used only when it is set and non-empty; otherwise /tmp. mkdtemp replaces the
    // trailing XXXXXX in place, which is why a writable, NUL-terminated copy is built below.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vornak-certs-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // A missing directory throws instead of clearing m_ready, because every path made later lies
    // inside it.
    if (!::mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed: " + pattern);
    m_dir = buffer.data();
    m_caFile = m_dir + "/authority.pem";
    m_caKey = m_dir + "/authority.key";
    // The authority is self-signed for two days and marked as a CA that may sign certificates and
    // CRLs. ready() reflects only this command.
    m_ready = run(
        std::string("openssl req -x509 ") + kNewKey + " -keyout " + m_caKey + " -out " + m_caFile +
        " -days 2 -subj '/CN=Vornak Test Authority'"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
}

TestCertificates::~TestCertificates() {
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
}

bool TestCertificates::run(const std::string& command) {
    // Every command writes to the same log, overwritten on each run, so lastError holds the output
    // of the most recent failure only. std::system returns 0 only when the command exits with
    // status zero.
    const std::string log = m_dir + "/openssl.log";
    if (std::system((command + " >" + log + " 2>&1").c_str()) == 0) return true;
    m_lastError = command + ": " + readText(log);
    return false;
}

TestCertificates::Pair TestCertificates::signedPair(const std::string& name,
                                                    const std::string& altNames, bool expiredDates,
                                                    const std::string& commonName) {
    const std::string base = m_dir + "/" + name;
    Pair pair{base + ".pem", base + ".key"};
    // File names come from `name` alone, so a second call for the same kind returns the
    // certificate made before. trusted and expired differ only by name, which keeps their files
    // apart.
    if (fs::exists(pair.certificate)) return pair;
    // With altNames empty, no -extfile is passed, so the certificate gets no subjectAltName. The
    // .ext file is still written in that case but is not used.
    const std::string extensions = altNames.empty() ? "" : " -extfile " + base + ".ext";
    writeText(base + ".ext", "subjectAltName=" + altNames + "\n");
    // The request's subject is CN=commonName, or CN=name when commonName is empty. For
    // commonNameOnly that gives CN=localhost, with files named cn-only.
    if (!run(std::string("openssl req -new ") + kNewKey + " -keyout " + pair.key + " -out " + base +
             ".csr -subj /CN=" + (commonName.empty() ? name : commonName)))
        return {};
    bool made = false;
    if (expiredDates) {
        // Only the "ca" command takes dates in the past.
        writeText(m_dir + "/ca.cnf",
                  "[ca]\ndefault_ca = test\n[test]\ndatabase = " + m_dir +
                      "/index.txt\nnew_certs_dir = " + m_dir + "\nserial = " + m_dir +
                      "/serial\ndefault_md = sha256\npolicy = any\nunique_subject = no\n"
                      "[any]\ncommonName = supplied\n");
        // The ca command needs an index database and a serial file. Both are reset before each
        // signing, and unique_subject = no in the config lets a subject be signed again.
        writeText(m_dir + "/index.txt", "");
        writeText(m_dir + "/serial", "1000\n");
        // Fixed start and end dates one day apart, both in the past. Only this branch can set
        // them.
        made = run("openssl ca -batch -notext -config " + m_dir + "/ca.cnf -cert " + m_caFile +
                   " -keyfile " + m_caKey + " -in " + base + ".csr -out " + pair.certificate +
                   " -startdate 20200101000000Z -enddate 20200102000000Z" + extensions);
    } else {
        // -CAcreateserial makes the authority's serial file on first use. The certificate is valid
        // for two days from now.
        made = run("openssl x509 -req -in " + base + ".csr -CA " + m_caFile + " -CAkey " + m_caKey +
                   " -CAcreateserial -days 2 -out " + pair.certificate + extensions);
    }
    // Either signing failure gives an empty Pair, with the reason left in lastError.
    return made ? pair : Pair{};
}

TestCertificates::Pair TestCertificates::trusted() {
    return signedPair("127.0.0.1", "IP:127.0.0.1,DNS:localhost", false);
}

TestCertificates::Pair TestCertificates::wrongName() {
    return signedPair("127.0.0.2", "IP:127.0.0.2", false);
}

TestCertificates::Pair TestCertificates::expired() {
    return signedPair("expired", "IP:127.0.0.1,DNS:localhost", true);
}

TestCertificates::Pair TestCertificates::otherHost() {
    return signedPair("other.example", "DNS:other.example", false);
}

TestCertificates::Pair TestCertificates::commonNameOnly() {
    return signedPair("cn-only", "", false, "localhost");
}

// Made without the authority: a single req -x509 creates both key and certificate and adds the IP
// subjectAltName directly.
TestCertificates::Pair TestCertificates::selfSigned() {
    Pair pair{m_dir + "/self.pem", m_dir + "/self.key"};
    if (fs::exists(pair.certificate)) return pair;
    if (!run(std::string("openssl req -x509 ") + kNewKey + " -keyout " + pair.key + " -out " +
             pair.certificate + " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"))
        return {};
    return pair;
}

} // namespace vornak::test
