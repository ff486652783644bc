// A whole crawl against a server that sends more than it was asked for: bytes past an answer's
// Content-Length (a second answer, in the same send), bodies on 204 and 304 answers, an answer
// with two lengths, every line held open after the answer. At one request at a time, at the
// default and at eight, every picture saved holds its own body and nothing else, nothing that
// has no body is saved, and no request waits for a close.

#include "EngineFixture.h"
#include "KeptServer.h"
#include "PictureFiles.h"

#include "crawl/CrawlOptions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using namespace vornak::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int kPictures = 24;

std::string pictureBody(int k) {
    return jpegLike(1500 + 37 * static_cast<std::size_t>(k), static_cast<char>('a' + k % 26)) +
           "#" + std::to_string(k);
}

std::string answer(const std::string& type, const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A second answer the server was not asked for, holding another picture.
const std::string kStray = answer("image/jpeg", jpegLike(900, 'S') + "STRAY");

KeptServer::Answer reply(const std::string& head) {
    const std::string target = head.substr(0, head.find(" HTTP/"));
    KeptServer::Answer a;
    a.strayAfter = 0ms; // with the answer: the client reads it as bytes past its end
    if (target == "GET /index.html") {
        std::string page = "empty.jpg same.jpg two.jpg";
        for (int k = 0; k < kPictures; ++k)
            page += " p" + std::to_string(k) + ".jpg";
        a.bytes = answer("text/html", page + " next.html");
        a.stray = kStray;
    } else if (target == "GET /empty.jpg") {
        a.bytes =
            "HTTP/1.1 204 No Content\r\nContent-Type: image/jpeg\r\n\r\n" + jpegLike(800, 'e');
    } else if (target == "GET /same.jpg") {
        a.bytes =
            "HTTP/1.1 304 Not Modified\r\nContent-Type: image/jpeg\r\n\r\n" + jpegLike(800, 's');
    } else if (target == "GET /two.jpg") {
        a.bytes = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 100\r\n"
                  "Content-Length: 1000\r\n\r\n" +
                  jpegLike(1000, 't');
    } else if (target.rfind("GET /p", 0) == 0) {
        a.bytes = answer("image/jpeg", pictureBody(std::stoi(target.substr(6))));
        a.stray = kStray;
    } else {
        a.bytes = answer("text/html", " ");
    }
    return a;
}

class KeptAnswersCrawl : public EngineFixture, public ::testing::WithParamInterface<int> {
  protected:
    std::map<std::string, std::string> savedFiles() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(dir("in"))) {
            if (entry.is_directory()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            files[entry.path().filename().string()] = bytes.str();
        }
        return files;
    }
};

} // namespace

TEST_P(KeptAnswersCrawl, EveryPictureHoldsItsOwnBodyAndNothingElse) {
    KeptServer server([](const KeptServer::Asked& asked) { return reply(asked.head); });
    opts().connections = GetParam();
    // A request that waits for the server to close would end with this time-out (and the
    // crawl would not rest within the fixture's bound).
    engine->clientOptions().ReceiveTimeout = 3s;
    ASSERT_TRUE(crawl(server.url("/index.html")));
    EXPECT_TRUE(finished());

    const std::map<std::string, std::string> files = savedFiles();
    for (int k = 0; k < kPictures; ++k) {
        const std::string name = "p" + std::to_string(k) + ".jpg";
        const auto file = files.find(name);
        ASSERT_NE(file, files.end()) << name;
        EXPECT_TRUE(file->second == pictureBody(k))
            << name << " holds " << file->second.size() << " bytes";
    }
    EXPECT_EQ(files.size(), static_cast<std::size_t>(kPictures)) << "empty, same or two saved";
    EXPECT_EQ(view.count("Error reason:  Invalid Content-Length"), 1);
    EXPECT_EQ(view.count("Fetching link " + server.url("/next.html")), 1);
}

INSTANTIATE_TEST_SUITE_P(Connections, KeptAnswersCrawl,
                         ::testing::Values(1, vornak::crawl::kDefaultConnections, 8),
                         [](const ::testing::TestParamInfo<int>& row) {
                             return "At" + std::to_string(row.param);
                         });
