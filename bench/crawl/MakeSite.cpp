// Writes a seeded test site for the crawl benchmark: N pages in a tree of a given fan-out and
// depth, M real picture files (JPEG and GIF), in the style of hand-made picture sites: upper-
// and mixed-case tags, unquoted and oddly quoted attributes, thumbnails that link to large
// JPEGs, a frameset, an image map, offsite links, comments and a few malformed tags.
//
// Usage: make_site --out DIR [--pages N] [--pictures M] [--fanout F] [--depth D] [--seed S]
//                  [--jpeg WxH] [--thumb WxH] [--gif WxH] [--quality Q] [--plain 1]
//
// --plain 1 leaves out what the crawlers read differently, so that each of them fetches the
// same pages and pictures (equal work): pictures named only in comments or by a BODY
// BACKGROUND, a file name with a blank, root-relative links (one peer's parser loses the rest
// of a page after an unquoted one), and the malformed tags. The site is otherwise the same.
//
// DIR/www is the document root (start page: index.html). DIR/site.txt lists every page and
// picture with its level (link hops from the start page), one "kind level path" per line, so a
// run can tell which pictures a crawl of a given depth should reach.
//
// Offsite links point at 127.0.0.2 port 9, where nothing listens: a tool that followed one
// would be refused on loopback instead of going out.

#include "PictureFiles.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Size {
    int width = 0;
    int height = 0;
};

struct Options {
    std::string out;
    int pages = 100;
    int pictures = 400;
    int fanout = 10;
    int depth = 3;
    unsigned seed = 1;
    Size jpeg{640, 480};
    Size thumb{120, 90};
    Size gif{120, 90};
    int quality = 75;
    bool plain = false; // none of the constructs the tools read differently (see usage)
};

[[noreturn]] void usage(const char* why) {
    std::cerr
        << "make_site: " << why << "\n"
        << "usage: make_site --out DIR [--pages N] [--pictures M] [--fanout F] [--depth D]\n"
           "                 [--seed S] [--jpeg WxH] [--thumb WxH] [--gif WxH] [--quality Q]\n"
           "                 [--plain 1]\n";
    std::exit(2);
}

Size parseSize(const std::string& text) {
    Size s;
    if (std::sscanf(text.c_str(), "%dx%d", &s.width, &s.height) != 2 || s.width < 1 || s.height < 1)
        usage("a size is WIDTHxHEIGHT");
    return s;
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (i + 1 >= argc) usage(("missing value for " + name).c_str());
        std::string value = argv[++i];
        if (name == "--out")
            o.out = value;
        else if (name == "--pages")
            o.pages = std::atoi(value.c_str());
        else if (name == "--pictures")
            o.pictures = std::atoi(value.c_str());
        else if (name == "--fanout")
            o.fanout = std::atoi(value.c_str());
        else if (name == "--depth")
            o.depth = std::atoi(value.c_str());
        else if (name == "--seed")
            o.seed = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
        else if (name == "--jpeg")
            o.jpeg = parseSize(value);
        else if (name == "--thumb")
            o.thumb = parseSize(value);
        else if (name == "--gif")
            o.gif = parseSize(value);
        else if (name == "--quality")
            o.quality = std::atoi(value.c_str());
        else if (name == "--plain")
            o.plain = value != "0";
        else
            usage(("unknown option " + name).c_str());
    }
    if (o.out.empty()) usage("--out is required");
    if (o.pages < 8) usage("--pages must be at least 8");
    if (o.pictures < 8) usage("--pictures must be at least 8");
    if (o.fanout < 1 || o.depth < 1) usage("--fanout and --depth must be positive");
    return o;
}

// Own draw on top of mt19937: the standard distributions differ between libraries, and the
// site must be the same everywhere for one seed.
class Dice {
  public:
    explicit Dice(unsigned seed) : m_engine(seed) {}
    unsigned below(unsigned n) { return static_cast<unsigned>(m_engine() % n); }
    bool chance(unsigned percent) { return below(100) < percent; }

  private:
    std::mt19937 m_engine;
};

// One page of the tree (the four special pages are not in it).
struct Page {
    int parent = -1;
    int level = 0;
    int section = 0; // index of its level-1 ancestor (0 for the start page)
    std::vector<int> children;
    std::string path; // below the document root
};

class SiteWriter {
  public:
    explicit SiteWriter(const Options& o)
        : m_o(o), m_dice(o.seed), m_root(fs::path(o.out) / "www") {}

    int run() {
        fs::create_directories(m_root);
        m_list.open(fs::path(m_o.out) / "site.txt");
        buildTree();
        writeSpecialPages();
        writeTreePages();
        std::cout << "site: " << m_pageCount << " pages, " << m_pictureCount << " pictures ("
                  << m_jpegCount << " JPEG, " << m_gifCount << " GIF), " << (m_bytes / 1024)
                  << " KB of pictures, deepest page level " << m_maxLevel << "\n";
        return 0;
    }

  private:
    // --- files ---

    void writeText(const std::string& path, const std::string& text) {
        fs::path full = m_root / path;
        fs::create_directories(full.parent_path());
        std::ofstream(full, std::ios::binary) << text;
    }

    void listEntry(const char* kind, int level, const std::string& path) {
        m_list << kind << ' ' << level << ' ' << path << '\n';
    }

    void addPage(const std::string& path, int level, const std::string& html) {
        writeText(path, html);
        listEntry("page", level, path);
        ++m_pageCount;
        if (level > m_maxLevel) m_maxLevel = level;
    }

    // A picture file; `level` is the link hops from the start page to the picture itself.
    void addJpeg(const std::string& path, Size size, int level) {
        std::string bytes =
            vornak::test::makeJpeg(size.width, size.height, ++m_pictureSeed, m_o.quality);
        writeText(path, bytes);
        listEntry("picture", level, path);
        m_bytes += bytes.size();
        ++m_jpegCount;
        ++m_pictureCount;
    }
    void addGif(const std::string& path, Size size, int level) {
        std::string bytes = vornak::test::makeGif(size.width, size.height, ++m_pictureSeed);
        writeText(path, bytes);
        listEntry("picture", level, path);
        m_bytes += bytes.size();
        ++m_gifCount;
        ++m_pictureCount;
    }

    // --- link text from one page directory to a path below the root ---

    static std::string directoryOf(const std::string& path) {
        auto slash = path.rfind('/');
        return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    }

    // Hand-made sites mix relative, "../" and root-relative links.
    std::string href(const std::string& fromPage, const std::string& to) {
        std::string dir = directoryOf(fromPage);
        if (!dir.empty() && to.compare(0, dir.size(), dir) == 0) return to.substr(dir.size());
        // (The dice roll either way, so that --plain changes nothing else of the site.)
        if (m_dice.chance(30) && !m_o.plain) return "/" + to;
        std::string up;
        for (char c : dir)
            if (c == '/') up += "../";
        return up + to;
    }

    // --- the tree ---

    void buildTree() {
        const int treePages = m_o.pages - kSpecialPages;
        m_pages.resize(static_cast<size_t>(treePages));
        m_pages[0].path = "index.html";
        // Breadth first, fan-out children each, no deeper than the chosen depth; pages that do
        // not fit under it spread over the deepest level's parents again (wider, not deeper).
        std::vector<int> frontier{0};
        int next = 1;
        while (next < treePages) {
            std::vector<int> nextFrontier;
            bool added = false;
            for (int parent : frontier) {
                if (m_pages[static_cast<size_t>(parent)].level >= m_o.depth) continue;
                for (int k = 0; k < m_o.fanout && next < treePages; ++k) {
                    attach(next, parent);
                    nextFrontier.push_back(next++);
                    added = true;
                }
            }
            if (!added) {
                // Depth bound reached: give the remaining pages to the parents one level up, in
                // turn.
                std::vector<int> parents;
                for (size_t i = 0; i < m_pages.size() && static_cast<int>(i) < next; ++i)
                    if (m_pages[i].level == m_o.depth - 1) parents.push_back(static_cast<int>(i));
                for (size_t k = 0; next < treePages; ++k)
                    attach(next++, parents[k % parents.size()]);
                break;
            }
            frontier = nextFrontier;
        }
        for (size_t i = 1; i < m_pages.size(); ++i) {
            Page& p = m_pages[i];
            // A few pages in upper case and .htm, as the tools of the time saved them.
            std::string name = (i % 9 == 0)   ? "Page" + std::to_string(i) + ".HTM"
                               : (i % 3 == 0) ? "page" + std::to_string(i) + ".htm"
                                              : "page" + std::to_string(i) + ".html";
            p.path = (p.level == 1 ? "sec" + std::to_string(i) + "/index.html"
                                   : "sec" + std::to_string(p.section) + "/" + name);
        }
    }

    void attach(int child, int parent) {
        Page& c = m_pages[static_cast<size_t>(child)];
        Page& p = m_pages[static_cast<size_t>(parent)];
        c.parent = parent;
        c.level = p.level + 1;
        c.section = c.level == 1 ? child : p.section;
        p.children.push_back(child);
    }

    // --- pictures of one page ---

    // Pictures per tree page: the total less those of the special pages, spread evenly.
    int pictureShare(int index) const {
        const int total = m_o.pictures - kSpecialPictures;
        const int n = static_cast<int>(m_pages.size());
        return total / n + (index < total % n ? 1 : 0);
    }

    std::string pictureName(const char* stem) {
        ++m_pictureId;
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%s%05d", stem, m_pictureId);
        return buffer;
    }

    // The body of a page's gallery: `count` picture files in units of thumbnail + large JPEG,
    // inline GIF and text-linked JPEG. `level` is the page's level.
    std::string gallery(const std::string& page, int section, int level, int count) {
        const std::string sec =
            section == 0 ? std::string() : "sec" + std::to_string(section) + "/";
        std::string html = "<CENTER><TABLE BORDER=0 CELLPADDING=4>\n<TR>\n";
        int inRow = 0;
        while (count > 0) {
            unsigned roll = m_dice.below(100);
            if (count >= 2 && roll < 55) {
                // Thumbnail linking to its large picture; one in twelve shouted in upper case.
                bool shout = m_dice.chance(8);
                std::string name = pictureName(shout ? "DSC" : "pic");
                std::string ext = shout ? ".JPG" : ".jpg";
                std::string large = sec + "pics/" + name + ext;
                std::string thumb = sec + "thumbs/tn_" + name + ext;
                addJpeg(large, m_o.jpeg, level + 1);
                addJpeg(thumb, m_o.thumb, level + 1);
                switch (m_dice.below(3)) {
                case 0:
                    html += "<TD><A HREF=\"" + href(page, large) + "\"><IMG SRC=\"" +
                            href(page, thumb) + "\" WIDTH=" + std::to_string(m_o.thumb.width) +
                            " HEIGHT=" + std::to_string(m_o.thumb.height) + " BORDER=0 ALT=\"" +
                            name + "\"></A></TD>\n";
                    break;
                case 1:
                    html += "<td><a href=" + href(page, large) +
                            "><img border=0 src=" + href(page, thumb) + "></a><br><font size=-1>" +
                            name + "</font></td>\n";
                    break;
                default:
                    html += "<Td Align=Center><A Href='" + href(page, large) +
                            "' Target=\"_blank\">\n  <Img Src='" + href(page, thumb) +
                            "' Alt='click for full size'></A></Td>\n";
                }
                count -= 2;
            } else if (roll < 80) {
                std::string gif = sec + "gifs/" + pictureName("anim") + ".gif";
                addGif(gif, m_o.gif, level + 1);
                html += m_dice.chance(50)
                            ? "<TD><IMG SRC=\"" + href(page, gif) + "\" ALIGN=middle></TD>\n"
                            : "<td><img src=" + href(page, gif) + " alt=\"*\"></td>\n";
                count -= 1;
            } else {
                std::string large = sec + "pics/" + pictureName("pic") + ".jpg";
                addJpeg(large, m_o.jpeg, level + 1);
                html += "<TD><A HREF=\"" + href(page, large) +
                        "\">Click here for the big picture!</A></TD>\n";
                count -= 1;
            }
            if (++inRow == 4) {
                html += "</TR>\n<TR>\n";
                inRow = 0;
            }
        }
        html += "</TR>\n</TABLE></CENTER>\n";
        return html;
    }

    std::string head(const std::string& title, int style) const {
        if (m_o.plain && style % 3 == 1)
            return "<html><head><title>" + title + "</title></head>\n<body bgcolor=white>\n";
        switch (style % 3) {
        case 0:
            return "<HTML>\n<HEAD>\n<TITLE>" + title +
                   "</TITLE>\n<META NAME=\"GENERATOR\" CONTENT=\"Hand typed\">\n"
                   "</HEAD>\n<BODY BGCOLOR=\"#000000\" TEXT=\"#FFFF00\" LINK=\"#00FF00\" "
                   "VLINK=\"#FF00FF\">\n";
        case 1:
            return "<html><head><title>" + title +
                   "</title></head>\n<body bgcolor=white background=\"/bg.gif\">\n";
        default:
            return "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2 "
                   "Final//EN\">\n<Html>\n<Head><Title>" +
                   title + "</Title></Head>\n<Body>\n";
        }
    }

    static std::string offsite(unsigned which) {
        static const char* const names[] = {"~friend/", "webring/next.html", "cgi-bin/counter",
                                            "members/guestbook.html"};
        static const char* const captions[] = {"My friend's page", "Next site in the ring",
                                               "Counter", "Sign my guestbook!"};
        return std::string("<A HREF=\"http://127.0.0.2:9/") + names[which % 4] + "\">" +
               captions[which % 4] + "</A>";
    }

    // --- the special pages: start page, frameset, image map ---

    static constexpr int kSpecialPages = 4;    // frames.html, menu.html, welcome.html, map.html
    static constexpr int kSpecialPictures = 9; // see writeSpecialPages

    void writeSpecialPages() {
        // Frameset at level 1, its frames at level 2.
        addPage("frames.html", 1,
                "<HTML><HEAD><TITLE>Framed version</TITLE></HEAD>\n"
                "<FRAMESET COLS=\"160,*\" BORDER=0>\n  <FRAME SRC=\"menu.html\" NAME=\"menu\" "
                "SCROLLING=no>\n"
                "  <frame name=main src=welcome.html>\n</FRAMESET>\n"
                "<NOFRAMES>Your browser can't do frames. <A HREF=\"index.html\">Go "
                "here</A>.</NOFRAMES>\n</HTML>\n");
        std::string menu = head("Menu", 1) + "<img src=\"gifs/menu_title.gif\"><br>\n";
        addGif("gifs/menu_title.gif", m_o.gif, 3);
        for (size_t i = 1; i < m_pages.size() && i <= 6; ++i)
            if (m_pages[i].level == 1)
                menu += "<a href=\"" + m_pages[i].path + "\" target=main>Section " +
                        std::to_string(i) + "</a><br>\n";
        menu += "</body></html>\n";
        addPage("menu.html", 2, menu);
        std::string welcome = head("Welcome", 0) + "<H1>Welcome to my picture page!!!</H1>\n";
        welcome += "<A HREF=\"pics/welcome_big.jpg\"><IMG SRC=\"thumbs/tn_welcome_big.jpg\" "
                   "BORDER=0></A>\n";
        addJpeg("pics/welcome_big.jpg", m_o.jpeg, 3);
        addJpeg("thumbs/tn_welcome_big.jpg", m_o.thumb, 3);
        // A file name with a blank, as uploaded from a desktop folder.
        if (!m_o.plain) {
            welcome += "<P>New: <A HREF=\"pics/beach party.jpg\">the beach party</A>\n";
            addJpeg("pics/beach party.jpg", m_o.jpeg, 3);
        }
        welcome += "</BODY></HTML>\n";
        addPage("welcome.html", 2, welcome);

        // Image map at level 1: its areas lead to sections and to one picture.
        std::string map =
            head("Site map", 2) +
            "<Img Src=\"gifs/sitemap.gif\" UseMap=\"#nav\" Border=0>\n<Map Name=\"nav\">\n";
        addGif("gifs/sitemap.gif", m_o.gif, 2);
        int x = 0;
        for (size_t i = 1; i < m_pages.size() && x < 4; ++i)
            if (m_pages[i].level == 1) {
                map += "  <Area Shape=rect Coords=\"" + std::to_string(x * 30) + ",0," +
                       std::to_string(x * 30 + 29) + ",89\" Href=\"" + m_pages[i].path + "\">\n";
                ++x;
            }
        map += "  <AREA SHAPE=circle COORDS=\"60,45,10\" HREF=\"pics/map_secret.jpg\">\n"
               "  <AREA SHAPE=default NOHREF>\n</Map>\n</Body></Html>\n";
        addJpeg("pics/map_secret.jpg", m_o.jpeg, 2);
        addPage("map.html", 1, map);

        // Shared by every page: a background and a banner that only a comment still names.
        addGif("bg.gif", Size{64, 64}, 1);
        addGif("gifs/old_banner.gif", Size{468, 60}, 1);
        addGif("gifs/new.gif", Size{32, 16}, 1);
    }

    // --- the tree pages ---

    void writeTreePages() {
        for (size_t i = 0; i < m_pages.size(); ++i) {
            const Page& p = m_pages[i];
            const int index = static_cast<int>(i);
            std::string title = i == 0 ? std::string("~*~ My Picture Collection ~*~")
                                       : "Pictures, part " + std::to_string(i);
            std::string html = head(title, index);
            // A named anchor without HREF: the plain scanner reads on to the next HREF and so
            // passes over the picture between (the equal-work site leaves it out).
            if (!m_o.plain) html += "<A NAME=\"top\"></A>\n";
            html += "<H2>" + title + "</H2>\n";
            if (i == 0) {
                html += "<P><IMG SRC=\"gifs/new.gif\"> Updated every week!\n";
                if (!m_o.plain)
                    html += "<!-- old banner, gone since the move:\n<IMG "
                            "SRC=\"gifs/old_banner.gif\" WIDTH=468 HEIGHT=60>\n-->\n";
            } else {
                html += "<P><A HREF=\"" + href(p.path, "index.html") + "\">Home</A> | <A HREF=\"" +
                        href(p.path, m_pages[static_cast<size_t>(p.parent)].path) + "\">Up</A>\n";
            }
            const bool slips = !m_o.plain;
            if (index % 50 == 7 && slips) html += "<!-- <IMG SRC=\"/gifs/old_banner.gif\"> -->\n";
            // A few of the usual slips: an image without a source, an unclosed quote, an anchor
            // that never closes its tag.
            if (index % 23 == 5 && slips) html += "<IMG ALT=\"spacer\" WIDTH=1 HEIGHT=1>\n";
            if (index % 31 == 11 && slips)
                html += "<IMG SRC=\"" + href(p.path, "gifs/new.gif") + " ALIGN=left>\n";
            html += gallery(p.path, p.section, p.level, pictureShare(index));
            if (!p.children.empty()) {
                html += "<H3>More pictures</H3>\n<UL>\n";
                for (size_t k = 0; k < p.children.size(); ++k) {
                    int c = p.children[k];
                    std::string link = href(p.path, m_pages[static_cast<size_t>(c)].path);
                    if (index % 29 == 3 && k == 0 && slips) // the '>' forgotten
                        html += "<LI><A HREF=\"" + link + "\"Part " + std::to_string(c) + "</A>\n";
                    else
                        html += (k % 2 ? "<li><a href=" + link + ">"
                                       : "<LI><A HREF=\"" + link + "\">") +
                                "Part " + std::to_string(c) + "</A>\n";
                }
                html += "</UL>\n";
            } else if (p.parent >= 0) {
                // Galleries link to their neighbours, which share the parent and have no pages
                // below.
                const auto& siblings = m_pages[static_cast<size_t>(p.parent)].children;
                for (size_t k = 0; k < siblings.size(); ++k) {
                    if (siblings[k] != index) continue;
                    if (k > 0 && m_pages[static_cast<size_t>(siblings[k - 1])].children.empty())
                        html += "<A HREF=\"" +
                                href(p.path, m_pages[static_cast<size_t>(siblings[k - 1])].path) +
                                "\">&lt;&lt; Previous</A> ";
                    if (k + 1 < siblings.size() &&
                        m_pages[static_cast<size_t>(siblings[k + 1])].children.empty())
                        html += "<A HREF=\"" +
                                href(p.path, m_pages[static_cast<size_t>(siblings[k + 1])].path) +
                                "\">Next &gt;&gt;</A>\n";
                }
            }
            // The start page names the frameset and the map last: a crawl that goes depth first
            // then meets the sections through the sections list, at their own level.
            if (i == 0)
                html += "<P><A HREF=\"frames.html\">Framed version</A> | <a href=map.html>Site "
                        "map</a>\n";
            html += "<P><HR WIDTH=\"80%\">\n" + offsite(static_cast<unsigned>(index)) +
                    " | <a href=\"mailto:webmaster@127.0.0.2\">Mail me</a> | <A "
                    "HREF=\"#top\">Top</A>\n";
            html += (index % 2 ? "</body></html>\n" : "</BODY>\n</HTML>\n");
            addPage(p.path, p.level, html);
        }
    }

    const Options& m_o;
    Dice m_dice;
    fs::path m_root;
    std::ofstream m_list;
    std::vector<Page> m_pages;
    unsigned m_pictureSeed = 0;
    int m_pictureId = 0;
    int m_pageCount = 0;
    int m_pictureCount = 0;
    int m_jpegCount = 0;
    int m_gifCount = 0;
    int m_maxLevel = 0;
    std::uint64_t m_bytes = 0;
};

} // namespace

int main(int argc, char** argv) {
    Options o = parseOptions(argc, argv);
    try {
        return SiteWriter(o).run();
    } catch (const std::exception& e) {
        std::cerr << "make_site: " << e.what() << "\n";
        return 1;
    }
}
