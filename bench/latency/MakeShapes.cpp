// Writes one small site of a given shape for the latency bench: the shapes a crawl meets on
// picture sites that the crawl bench's tree (bench/crawl/MakeSite.cpp) does not stress. Every
// link is relative and plainly written, so each tool reads the same pages and pictures.
//
// Usage: make_shapes --out DIR --shape NAME [--silent HOST:PORT] [--seed S]
//
//   chain         four chains of 20 pages that link to the previous and the next, two small
//                 pictures each: depth 20
//   gallery       twelve gallery pages of ten thumbnails, each in a link to its large picture
//                 (taken with --get-clickable), the galleries linked in a row: depth 1
//   shared-nav    43 pages in two levels; every page shows the same five navigation pictures
//                 (in links to home, up, previous, next) and three of its own: depth 2
//   dead-offsite  37 pages in two levels, three pictures each; every page also shows a picture
//                 on a host that refuses connections (127.0.0.3 port 9, one per page) and one
//                 on a host that accepts and never answers (--silent, the same on every page),
//                 and links to a page on each: depth 2
//   frameset      a frameset start page (menu and welcome frames); the menu leads to ten
//                 framesets of two frames with six pictures each: depth 3
//   big-pages     a start page with eight pictures and two pages of 200 small pictures each:
//                 depth 1
//   movies        four pages of eight thumbnails and one large picture, each with a movie of
//                 several MB (two MPEG, two AVI): depth 1
//   relocations   the gallery, every picture named by an address the server relocates to it
//   cookies       the gallery, every page answered with a cookie of its own value
//   session       the gallery, its start page answered with a session cookie, once
//   photos        three pages of eight thumbnails linking photos of 1.2 and 2.7 MB: depth 1
//   broken        the gallery with a quarter of its pictures and two of its galleries missing
//                 (links the server answers 404 to): depth 1
//   spellings     30 pages in two levels showing the same twelve pictures and their own, each
//                 picture written a different way on each page (plain, "./", from the root,
//                 through "..", with a fragment): depth 2
//   viewer-pages  six galleries of twelve thumbnails, each in a link to a page of its own that
//                 shows the large picture and links the previous and next of them: depth 2
//   wide          a start page linking 240 pages of two pictures each: depth 1
//   menus         200 pages of two pictures, each listing all 200 (a menu of the whole site,
//                 as blogs and tag clouds have): crawled 3 clicks deep, as a user who does not
//                 know the site asks
// (The server's rules for relocations, cookies and session are bench/latency/run.sh's.)
//
// DIR/www is the document root (start page: index.html); DIR/site.txt lists every page,
// picture and movie with its level ("kind level path"); DIR/depth holds the deepest page level,
// the depth a crawl needs to reach every page. The summary line goes to standard output.

#include "PictureFiles.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Options {
    std::string out;
    std::string shape;
    std::string silent = "127.0.0.4:9"; // HOST:PORT of the host that never answers
    unsigned seed = 1;
};

[[noreturn]] void usage(const std::string& why) {
    std::cerr << "make_shapes: " << why << "\n"
              << "usage: make_shapes --out DIR --shape chain|gallery|shared-nav|dead-offsite|"
                 "frameset|big-pages|movies|relocations|cookies|photos|session|broken|spellings|"
                 "viewer-pages|wide|menus [--silent HOST:PORT] [--seed S]\n";
    std::exit(2);
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) usage("missing value for " + name);
        const std::string value = argv[++i];
        if (name == "--out")
            o.out = value;
        else if (name == "--shape")
            o.shape = value;
        else if (name == "--silent")
            o.silent = value;
        else if (name == "--seed")
            o.seed = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
        else
            usage("unknown option " + name);
    }
    if (o.out.empty() || o.shape.empty()) usage("--out and --shape are required");
    return o;
}

std::string page(const std::string& title, const std::string& body) {
    return "<html><head><title>" + title + "</title></head>\n<body>\n<h2>" + title + "</h2>\n" +
           body + "</body></html>\n";
}

std::string img(const std::string& src) {
    return "<img src=\"" + src + "\">\n";
}

std::string link(const std::string& href, const std::string& text) {
    return "<a href=\"" + href + "\">" + text + "</a>\n";
}

// Writes the files of one site and lists them.
class Site {
  public:
    explicit Site(const Options& o) : m_o(o), m_root(fs::path(o.out) / "www") {
        fs::create_directories(m_root);
        m_list.open(fs::path(o.out) / "site.txt");
    }

    void addPage(const std::string& path, int level, const std::string& html) {
        write(path, html);
        m_list << "page " << level << ' ' << path << '\n';
        ++m_pages;
        if (level > m_depth) m_depth = level;
    }

    // A picture `level` link hops from the start page; its path is returned.
    std::string jpeg(const std::string& path, int level, int width = 160, int height = 120,
                     int quality = 75) {
        addPicture(path, level, vornak::test::makeJpeg(width, height, ++m_seed, quality));
        return path;
    }
    std::string gif(const std::string& path, int level, int width = 100, int height = 75) {
        addPicture(path, level, vornak::test::makeGif(width, height, ++m_seed));
        return path;
    }

    // A movie of `size` bytes: an MPEG program stream or an AVI by its first bytes.
    void movie(const std::string& path, int level, std::size_t size) {
        const bool avi = path.size() > 4 && path.substr(path.size() - 4) == ".avi";
        std::string bytes =
            avi ? vornak::test::mediaLike(std::string_view("RIFF\0\0\0\0AVI LIST", 16), size, 'v')
                : vornak::test::mpegLike(size, 'm');
        write(path, bytes);
        m_list << "movie " << level << ' ' << path << '\n';
        m_mediaBytes += bytes.size();
        ++m_movies;
    }

    // Crawled `depth` clicks deep, deeper than its pages lie.
    void crawlTo(int depth) { m_depth = std::max(m_depth, depth); }

    void finish() {
        std::ofstream(fs::path(m_o.out) / "depth") << m_depth << '\n';
        std::cout << "site " << m_o.shape << ": " << m_pages << " pages, " << m_pictures
                  << " pictures, " << m_movies << " movies, " << (m_mediaBytes / 1024)
                  << " KB of pictures and movies, deepest page level " << m_depth << "\n";
    }

  private:
    void write(const std::string& path, const std::string& bytes) {
        const fs::path full = m_root / path;
        fs::create_directories(full.parent_path());
        std::ofstream(full, std::ios::binary) << bytes;
    }

    void addPicture(const std::string& path, int level, const std::string& bytes) {
        write(path, bytes);
        m_list << "picture " << level << ' ' << path << '\n';
        m_mediaBytes += bytes.size();
        ++m_pictures;
    }

    const Options& m_o;
    fs::path m_root;
    std::ofstream m_list;
    unsigned m_seed = 0;
    int m_pages = 0, m_pictures = 0, m_movies = 0, m_depth = 0;
    std::uint64_t m_mediaBytes = 0;
};

std::string num(int n) {
    return std::to_string(n);
}

// --- the shapes ---------------------------------------------------------------------------------

void chain(Site& s, const Options&) {
    constexpr int kChains = 4, kLength = 20;
    std::string index = img(s.jpeg("pics/cover.jpg", 1)) + img(s.gif("gifs/new.gif", 1));
    for (int c = 1; c <= kChains; ++c) {
        const std::string dir = "story" + num(c) + "/";
        index += link(dir + "p1.html", "Story " + num(c));
        for (int k = 1; k <= kLength; ++k) {
            // The pictures beside the pages of their chain, named from the page.
            const std::string jpeg = "pics/s" + num(c) + "_" + num(k) + ".jpg";
            const std::string gif = "gifs/s" + num(c) + "_" + num(k) + ".gif";
            s.jpeg(dir + jpeg, k + 1);
            s.gif(dir + gif, k + 1);
            std::string body = img(jpeg) + img(gif);
            body +=
                link(k == 1 ? "../index.html" : "p" + num(k - 1) + ".html", "&lt;&lt; Previous");
            if (k < kLength) body += link("p" + num(k + 1) + ".html", "Next &gt;&gt;");
            body += link("../index.html", "Home");
            s.addPage(dir + "p" + num(k) + ".html", k,
                      page("Story " + num(c) + ", part " + num(k), body));
        }
    }
    s.addPage("index.html", 0, page("Stories", index));
}

// Twelve galleries of ten thumbnails, each in a link to its large picture. `address` names a
// picture in the pages: as it lies on the server, or by another address the server knows.
void galleries(Site& s, const std::function<std::string(const std::string&)>& address) {
    constexpr int kGalleries = 12, kThumbs = 10;
    std::string index = img(s.gif("gifs/banner.gif", 1, 468, 60));
    for (int g = 1; g <= kGalleries; ++g) {
        const std::string name = "gallery" + num(g) + ".html";
        index += link(name, "Gallery " + num(g));
        std::string body = "<table><tr>\n";
        for (int t = 1; t <= kThumbs; ++t) {
            const std::string id = num(g) + "_" + num(t);
            const std::string large = s.jpeg("large/g" + id + ".jpg", 2, 640, 480);
            const std::string thumb = s.jpeg("thumbs/tn_g" + id + ".jpg", 2, 120, 90);
            body += "<td><a href=\"" + address(large) + "\"><img src=\"" + address(thumb) +
                    "\" border=0></a></td>\n";
            if (t % 5 == 0) body += "</tr><tr>\n";
        }
        body += "</tr></table>\n";
        if (g > 1) body += link("gallery" + num(g - 1) + ".html", "&lt;&lt; Previous");
        if (g < kGalleries) body += link("gallery" + num(g + 1) + ".html", "Next &gt;&gt;");
        body += link("index.html", "Home");
        s.addPage(name, 1, page("Gallery " + num(g), body));
    }
    s.addPage("index.html", 0, page("Galleries", index));
}

void gallery(Site& s, const Options&) {
    galleries(s, [](const std::string& path) { return path; });
}

// The gallery, every thumbnail and large picture named by an address that the server relocates
// (302, to a path on the same site) to the picture itself, as a gallery whose pictures pass a
// counter or a viewer script does. The server's rule is in run.sh.
void relocations(Site& s, const Options&) {
    galleries(s,
              [](const std::string& path) { return "go/" + fs::path(path).filename().string(); });
}

// Three pages of eight thumbnails, each in a link to a photo of 1.2 or 2.7 MB: larger than an
// answer held in memory, smaller than a movie.
void photos(Site& s, const Options&) {
    std::string index = img(s.gif("gifs/banner.gif", 1, 468, 60));
    for (int p = 1; p <= 3; ++p) {
        const std::string name = "album" + num(p) + ".html";
        index += link(name, "Album " + num(p));
        std::string body;
        for (int t = 1; t <= 8; ++t) {
            const std::string id = num(p) + "_" + num(t);
            const int width = t % 4 == 0 ? 2400 : 1600;
            const std::string photo = s.jpeg("photos/p" + id + ".jpg", 2, width, width * 3 / 4, 95);
            body += "<a href=\"" + photo + "\"><img src=\"" +
                    s.jpeg("thumbs/tn_p" + id + ".jpg", 2, 120, 90) + "\"></a>\n";
        }
        s.addPage(name, 1, page("Album " + num(p), body + link("index.html", "Home")));
    }
    s.addPage("index.html", 0, page("Albums", index));
}

// The gallery on a server whose every page sets a cookie of its own value (run.sh), as a site
// that notes the last page seen does: the Cookie header changes with each page read.
void cookies(Site& s, const Options&) {
    galleries(s, [](const std::string& path) { return path; });
}

// The gallery on a server whose start page sets a session cookie (run.sh), as most sites that
// keep a session do: one cookie, then none.
void session(Site& s, const Options&) {
    galleries(s, [](const std::string& path) { return path; });
}

// Pages in two levels under the start page: `sections` sections of `perSection` pages. `body`
// gives a page's own part from its path, level, and the paths of home, up, previous and next.
struct TwoLevels {
    int sections;
    int perSection;
};

void twoLevels(Site& s, TwoLevels t,
               const std::function<std::string(const std::string& path, int level,
                                               const std::string& prefix)>& own) {
    std::string index = own("index.html", 0, "");
    for (int c = 1; c <= t.sections; ++c) {
        const std::string section = "sec" + num(c) + "/index.html";
        index += link(section, "Section " + num(c));
        std::string sectionBody = own(section, 1, "../");
        for (int k = 1; k <= t.perSection; ++k) {
            const std::string path = "sec" + num(c) + "/page" + num(k) + ".html";
            sectionBody += link("page" + num(k) + ".html", "Page " + num(k));
            std::string body = own(path, 2, "../");
            if (k > 1) body += link("page" + num(k - 1) + ".html", "&lt;&lt; Previous");
            if (k < t.perSection) body += link("page" + num(k + 1) + ".html", "Next &gt;&gt;");
            s.addPage(path, 2, page("Section " + num(c) + ", page " + num(k), body));
        }
        s.addPage(section, 1, page("Section " + num(c), sectionBody));
    }
    s.addPage("index.html", 0, page("Home", index));
}

std::string ownPictures(Site& s, const std::string& path, int level, int count) {
    std::string stem = path.substr(0, path.rfind('.'));
    for (char& c : stem)
        if (c == '/') c = '_';
    const std::string dir = path.find('/') == std::string::npos ? "" : "../";
    std::string html;
    for (int k = 1; k <= count; ++k)
        html += img(dir + s.jpeg("pics/" + stem + "_" + num(k) + ".jpg", level + 1));
    return html;
}

// The gallery with a quarter of its pictures and two of its galleries gone: links the server
// answers 404 to, as on any site that has been around for a while.
void broken(Site& s, const Options& o) {
    gallery(s, o);
    const fs::path root = fs::path(o.out) / "www";
    std::vector<fs::path> pictures; // in name order, so that the same ones go on every machine
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().extension() == ".jpg")
            pictures.push_back(entry.path());
    std::sort(pictures.begin(), pictures.end());
    for (std::size_t k = 3; k < pictures.size(); k += 4)
        fs::remove(pictures[k]);
    fs::remove(root / "gallery4.html");
    fs::remove(root / "gallery9.html");
}

// The same picture written several ways, as pages assembled from templates write them: a crawl
// that takes each spelling for a picture of its own asks for it again. (The root-relative
// spelling names the shape's directory under the bench's document root.)
void spellings(Site& s, const Options&) {
    std::vector<std::string> common;
    for (int k = 1; k <= 12; ++k)
        common.push_back(k % 3 ? s.jpeg("art/c" + num(k) + ".jpg", 1)
                               : s.gif("art/c" + num(k) + ".gif", 1));
    int n = 0;
    twoLevels(s, {5, 5}, [&](const std::string& path, int level, const std::string& up) {
        const std::string forms[] = {up, "./" + up, "/spellings/", up + "art/../", up};
        std::string html;
        for (std::size_t k = 0; k < common.size(); ++k) {
            const std::string& form = forms[(n + k) % 5];
            const std::string tail = (n + k) % 5 == 4 ? "#top" : "";
            html += img(form + common[k] + tail);
        }
        ++n;
        return html + ownPictures(s, path, level, 2);
    });
}

// Galleries whose thumbnails each link to a page of its own showing the large picture, with
// links to the previous and next such page: the picture one page further than a gallery's.
void viewerPages(Site& s, const Options&) {
    constexpr int kGalleries = 6, kThumbs = 12;
    std::string index = img(s.gif("gifs/banner.gif", 1, 468, 60));
    for (int g = 1; g <= kGalleries; ++g) {
        const std::string name = "gallery" + num(g) + ".html";
        index += link(name, "Gallery " + num(g));
        std::string body;
        for (int t = 1; t <= kThumbs; ++t) {
            const std::string id = num(g) + "_" + num(t);
            const std::string view = "view/v" + id + ".html";
            body += "<a href=\"" + view + "\"><img src=\"" +
                    s.jpeg("thumbs/tn_v" + id + ".jpg", 2, 120, 90) + "\"></a>\n";
            std::string shown = img("../" + s.jpeg("large/v" + id + ".jpg", 3, 640, 480));
            if (t > 1)
                shown += link("v" + num(g) + "_" + num(t - 1) + ".html", "&lt;&lt; Previous");
            if (t < kThumbs)
                shown += link("v" + num(g) + "_" + num(t + 1) + ".html", "Next &gt;&gt;");
            shown += link("../" + name, "Back to the gallery");
            s.addPage(view, 2, page("Picture " + id, shown));
        }
        s.addPage(name, 1, page("Gallery " + num(g), body + link("index.html", "Home")));
    }
    s.addPage("index.html", 0, page("Galleries", index));
}

// One start page that lists 240 pages of two pictures each: all the crawl's pages known after
// one round trip.
void wide(Site& s, const Options&) {
    std::string index;
    for (int p = 1; p <= 240; ++p) {
        const std::string name = "item" + num(p) + ".html";
        index += link(name, "Item " + num(p));
        const std::string body = img(s.jpeg("pics/i" + num(p) + ".jpg", 2)) +
                                 img(s.gif("pics/i" + num(p) + ".gif", 2)) +
                                 link("index.html", "All items");
        s.addPage(name, 1, page("Item " + num(p), body));
    }
    s.addPage("index.html", 0, page("Items", index));
}

// Every page lists every page, and the crawl goes three clicks deep as a user who does not know
// the site would ask: the pages are met three and two clicks away before one click away and
// read up to three times, and most links the crawl meets lead to pages it has read.
void menus(Site& s, const Options&) {
    constexpr int kItems = 200;
    std::string menu;
    for (int p = 1; p <= kItems; ++p)
        menu += link("item" + num(p) + ".html", "Item " + num(p));
    for (int p = 1; p <= kItems; ++p) {
        const std::string id = num(p);
        const std::string body =
            img(s.jpeg("pics/i" + id + ".jpg", 2)) + img(s.gif("pics/i" + id + ".gif", 2)) + menu;
        s.addPage("item" + id + ".html", 1, page("Item " + id, body));
    }
    s.addPage("index.html", 0, page("Items", menu));
    s.crawlTo(3);
}

void sharedNav(Site& s, const Options&) {
    const char* const nav[] = {"home", "up", "prev", "next"};
    for (const char* n : nav)
        s.gif(std::string("nav/") + n + ".gif", 1, 40, 20);
    s.jpeg("nav/logo.jpg", 1, 200, 60);
    twoLevels(s, {6, 6}, [&](const std::string& path, int level, const std::string& up) {
        // The same five pictures at the top of every page, four of them in links.
        std::string html = img(up + "nav/logo.jpg");
        html += "<a href=\"" + up + "index.html\"><img src=\"" + up + "nav/home.gif\"></a>\n";
        html += "<a href=\"index.html\"><img src=\"" + up + "nav/up.gif\"></a>\n";
        html += "<a href=\"" + up + "index.html\"><img src=\"" + up + "nav/prev.gif\"></a>\n";
        html += "<a href=\"index.html\"><img src=\"" + up + "nav/next.gif\"></a>\n";
        return html + ownPictures(s, path, level, 3);
    });
}

void deadOffsite(Site& s, const Options& o) {
    const std::string refused = "http://127.0.0.3:9/";
    const std::string silent = "http://" + o.silent + "/";
    int n = 0;
    twoLevels(s, {6, 5}, [&](const std::string& path, int level, const std::string&) {
        ++n;
        std::string html = ownPictures(s, path, level, 3);
        html += img(refused + "counter/c" + num(n) + ".gif");
        html += img(silent + "ads/banner.gif");
        html += link(refused + "~friend/", "My friend's page");
        html += link(silent + "webring/next.html", "Next site in the ring");
        return html;
    });
}

void frameset(Site& s, const Options&) {
    constexpr int kShows = 10, kPerFrame = 6;
    s.addPage("index.html", 0,
              "<html><head><title>Framed</title></head>\n<frameset cols=\"160,*\">\n"
              "<frame src=\"menu.html\" name=menu>\n<frame src=\"welcome.html\" name=main>\n"
              "</frameset></html>\n");
    s.addPage(
        "welcome.html", 1,
        page("Welcome", img(s.jpeg("pics/welcome.jpg", 2)) + img(s.gif("gifs/hello.gif", 2))));
    std::string menu;
    for (int k = 1; k <= kShows; ++k) {
        const std::string show = "show" + num(k);
        menu += "<a href=\"" + show + ".html\" target=main>Show " + num(k) + "</a><br>\n";
        s.addPage(show + ".html", 2,
                  "<html><head><title>Show " + num(k) +
                      "</title></head>\n<frameset rows=\"50%,*\">\n"
                      "<frame src=\"" +
                      show + "_a.html\">\n<frame src=\"" + show +
                      "_b.html\">\n"
                      "</frameset></html>\n");
        for (const char* half : {"_a", "_b"}) {
            std::string body;
            for (int p = 1; p <= kPerFrame; ++p)
                body += img(s.jpeg("pics/" + show + half + "_" + num(p) + ".jpg", 4));
            s.addPage(show + half + ".html", 3, page("Show " + num(k), body));
        }
    }
    s.addPage("menu.html", 1, page("Menu", menu));
}

void bigPages(Site& s, const Options&) {
    constexpr int kPages = 2, kPictures = 200;
    std::string index;
    for (int k = 1; k <= 8; ++k)
        index += img(s.jpeg("pics/front" + num(k) + ".jpg", 1));
    for (int p = 1; p <= kPages; ++p) {
        const std::string name = "all" + num(p) + ".html";
        index += link(name, "All pictures, part " + num(p));
        std::string body;
        for (int k = 1; k <= kPictures; ++k) {
            const std::string stem = "many/p" + num(p) + "_" + num(k);
            body += img(k % 2 ? s.jpeg(stem + ".jpg", 2, 100, 75) : s.gif(stem + ".gif", 2));
        }
        s.addPage(name, 1, page("All pictures, part " + num(p), body));
    }
    s.addPage("index.html", 0, page("Everything", index));
}

void movies(Site& s, const Options&) {
    struct Movie {
        const char* name;
        std::size_t megabytes;
    };
    const Movie list[] = {{"party.mpg", 6}, {"beach.avi", 4}, {"boat.mpg", 5}, {"dog.avi", 3}};
    std::string index;
    int k = 0;
    for (const Movie& m : list) {
        ++k;
        const std::string name = "clip" + num(k) + ".html";
        index += link(name, "Clip " + num(k));
        std::string body = "<p>" + link(std::string("movies/") + m.name, "The movie") + "</p>\n";
        s.movie(std::string("movies/") + m.name, 2, m.megabytes << 20);
        for (int t = 1; t <= 8; ++t)
            body += img(s.jpeg("stills/c" + num(k) + "_" + num(t) + ".jpg", 2, 120, 90));
        body += "<a href=\"" + s.jpeg("large/c" + num(k) + ".jpg", 2, 640, 480) + "\"><img src=\"" +
                s.jpeg("thumbs/tn_c" + num(k) + ".jpg", 2, 120, 90) + "\"></a>\n";
        s.addPage(name, 1, page("Clip " + num(k), body));
    }
    s.addPage("index.html", 0, page("Clips", index));
}

} // namespace

int main(int argc, char** argv) {
    const Options o = parseOptions(argc, argv);
    const std::map<std::string, std::function<void(Site&, const Options&)>> shapes{
        {"chain", chain},
        {"gallery", gallery},
        {"shared-nav", sharedNav},
        {"dead-offsite", deadOffsite},
        {"frameset", frameset},
        {"big-pages", bigPages},
        {"movies", movies},
        {"relocations", relocations},
        {"cookies", cookies},
        {"photos", photos},
        {"session", session},
        {"broken", broken},
        {"spellings", spellings},
        {"viewer-pages", viewerPages},
        {"wide", wide},
        {"menus", menus}};
    const auto shape = shapes.find(o.shape);
    if (shape == shapes.end()) usage("unknown shape " + o.shape);
    try {
        Site site(o);
        shape->second(site, o);
        site.finish();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "make_shapes: " << e.what() << "\n";
        return 1;
    }
}
