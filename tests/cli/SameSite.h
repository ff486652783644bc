#pragma once
// A generated site for the end-to-end crawls: a front page, four sections of pages three
// clicks deep that link to each other, an error page, a relocation, a link off the site, and
// on every page its own pictures (a JPEG, a GIF, a thumbnail of a large JPEG), with pictures
// of one name in several folders. Equal builds give equal bytes.

#include "PictureFiles.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vornak::test {

// Starts `vornak crawl URL --incoming DIR/in --yes OPTIONS` as a process of its own in `dir`
// (its settings, collection, home and output files stdout.txt and stderr.txt live there;
// standard input is empty) and returns its process id. The caller waits for it, bounded.
inline pid_t startCrawlProcess(const std::string& binary, const std::string& startUrl,
                               const std::vector<std::string>& options,
                               const std::filesystem::path& dir) {
    std::vector<std::string> args = {binary, "crawl", startUrl, "--incoming", (dir / "in").string(),
                                     "--yes"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = (dir / "stdout.txt").string(), err = (dir / "stderr.txt").string();
    const std::string settings = (dir / "settings.reg").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::dup2(::open("/dev/null", O_RDONLY), 0);
        ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        ::setenv("VORNAK_REGISTRY", settings.c_str(), 1);
        ::setenv("HOME", dir.c_str(), 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Path below the document root -> bytes.
using SiteFiles = std::map<std::string, std::string>;

// Pages that answer with an error status and redirects, served alike by both servers.
inline constexpr const char* kBrokenPage = "/broken.html"; // 500
inline const std::pair<const char*, const char*> kRedirect{"/old.html", "/moved.html"};

class SiteBuilder {
  public:
    SiteFiles build() {
        page("index.html", 0,
             "<a href=\"s1/index.html\">one</a> <A HREF=s2/index.html>two</A>\n"
             "<a href='s3/index.html'>three</a> <a href=\"s4/index.html\">four</a>\n"
             "<a href=\"common.html\">common</a> <a href=\"broken.html\">broken</a>\n"
             "<a href=\"old.html\">moved</a>\n"
             "<a href=\"http://offsite.invalid/away.html\">away</a>\n");
        page("common.html", 1, "<a href=\"index.html\">home</a>\n");
        page("moved.html", 1, "<img src=\"moved.gif\">\n");
        m_files["moved.gif"] = vornak::test::makeGif(20, 20, ++m_seed);
        for (int s = 1; s <= 4; ++s)
            section(s);
        // Two different pictures with one file name, in different folders: the second is
        // renamed (or skipped) by the collision rule, in the same order every run.
        m_files["s1/photo.jpg"] = vornak::test::makeJpeg(90, 70, 901);
        m_files["s3/photo.jpg"] = vornak::test::makeJpeg(100, 60, 902);
        m_files["s4/p2/photo.jpg"] = vornak::test::makeJpeg(110, 50, 903);
        // A file with a picture's name that is no picture.
        m_files["s2/notapicture.jpg"] = "this is plain text, not a picture\n";
        return std::move(m_files);
    }

  private:
    void section(int s) {
        const std::string dir = "s" + std::to_string(s) + "/";
        std::string links = "<a href=\"../index.html\">home</a> <a href=\"../s" +
                            std::to_string(s % 4 + 1) +
                            "/index.html\">next</a>\n"
                            "<a href=\"../common.html\">common</a>\n";
        for (int p = 1; p <= 3; ++p)
            links +=
                "<a href=\"p" + std::to_string(p) + ".html\">page " + std::to_string(p) + "</a>\n";
        if (s == 1 || s == 3) links += "<img src=\"photo.jpg\">\n";
        if (s == 2) links += "<img src=\"gone.jpg\"> <img src=\"notapicture.jpg\">\n";
        if (s == 4) links += "<a href=\"../broken.html\">broken again</a>\n";
        page(dir + "index.html", 1, links);
        for (int p = 1; p <= 3; ++p) {
            const std::string name = "p" + std::to_string(p);
            std::string body = "<a href=\"../index.html\">home</a> <a href=\"index.html\">up</a>\n"
                               "<a href=\"p" +
                               std::to_string(p % 3 + 1) + ".html\">across</a>\n" +
                               "<a href=\"/common.html\">common</a>\n";
            for (int l = 1; l <= 2; ++l)
                body += "<a href=\"" + name + "/leaf" + std::to_string(l) + ".html\">leaf</a>\n";
            page(dir + name + ".html", 2, body);
            for (int l = 1; l <= 2; ++l) {
                std::string leaf = "<a href=\"../" + name +
                                   ".html\">back</a>\n"
                                   "<a href=\"../../common.html\">common</a>\n";
                if (s == 4 && p == 2 && l == 1) leaf += "<img src=\"photo.jpg\">\n";
                page(dir + name + "/leaf" + std::to_string(l) + ".html", 3, leaf);
            }
        }
    }

    // A page at `path` holding `links` and its own pictures: a JPEG, a GIF and a thumbnail
    // that links to a large JPEG. Picture names follow the page's path, so only the pictures
    // meant to collide share a name.
    void page(const std::string& path, int level, const std::string& links) {
        const std::string dir = path.substr(0, path.rfind('/') + 1);
        std::string stem = path.substr(0, path.rfind('.'));
        for (char& c : stem)
            if (c == '/') c = '_';
        const std::string jpeg = stem + ".jpg", gif = stem + ".gif";
        const std::string thumb = "thumbs/" + stem + "_t.jpg", large = "large/" + stem + "_big.jpg";
        const int n = static_cast<int>(++m_seed);
        m_files[dir + jpeg] = vornak::test::makeJpeg(60 + 10 * (n % 4), 50, m_seed);
        m_files[dir + gif] = vornak::test::makeGif(16 + 4 * (n % 3), 16, m_seed);
        m_files[dir + thumb] = vornak::test::makeJpeg(40, 30, m_seed);
        m_files[dir + large] = vornak::test::makeJpeg(160 + 40 * (n % 5), 120, m_seed);
        m_files[path] = "<HTML><HEAD><TITLE>" + stem + " (level " + std::to_string(level) +
                        ")</TITLE></HEAD><BODY>\n<IMG SRC=\"" + jpeg +
                        "\" ALT=\"\">\n<img src=" + gif + ">\n<a href=\"" + large +
                        "\"><img src=\"" + thumb + "\" width=40></a>\n" + links +
                        "</BODY></HTML>\n";
    }

    SiteFiles m_files;
    unsigned m_seed = 0;
};

} // namespace vornak::test
