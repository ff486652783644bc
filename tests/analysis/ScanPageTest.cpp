/*
 * Tests ScanPage, which reads a page's tags, puts the picture and page links it accepts at the
 * head of a pending queue, and logs each refusal. A Host stands in for the crawl: it hands the
 * scanner its options and queue and records the log lines. Table cases compare the queued entries
 * and the log. ReferenceScan restates the plain reading with the text routines, and a randomized
 * test requires the scanner to agree with it exactly. Further tests cover the thorough reading,
 * hostile pages that must take one pass, slice-by-slice reading through PageScan, and the queue's
 * bound.
 */
#include "analysis/ScanPage.h"
#include "analysis/UrlText.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace vornak::analysis;

namespace {

// One queued entry. The click is held as text, so a table row spells -1 and 0 alike.
struct Recorded {
    std::string url;
    std::string click;
    std::string base;
    bool operator==(const Recorded&) const = default;
};

// Lets gtest print entries readably when two queues differ.
std::ostream& operator<<(std::ostream& os, const Recorded& r) {
    return os << "(" << r.url << ", " << r.click << ", " << r.base << ")";
}

// scanOptions returns the options by value on every call. A test that changes them during a scan,
// through onLog, is therefore seen at the next judgement.
class Host : public ScanHost {
  public:
    ScanOptions options;
    std::vector<std::string> log;
    PendingQueue queue;
    // Runs after each logged line, so a test can change the host while the scan is still going.
    std::function<void(Host&)> onLog;

    ScanOptions scanOptions() const override { return options; }
    void LogLine(const std::string& line) override {
        log.push_back(line);
        if (onLog) onLog(*this);
    }
    PendingQueue& pendingQueue() override { return queue; }

    // Flattens the queue into comparable records, in queue order.
    std::vector<Recorded> entries() const {
        std::vector<Recorded> out;
        for (const PendingEntry& e : queue.entries())
            out.push_back({e.url, std::to_string(e.click), e.base});
        return out;
    }
};

// Selects which click-distance restriction optionsFor switches on; it sets at most one, and
// AnyDistance sets none.
enum Mode { AnyDistance, OneClick, TwoClicks, ThreeClicks };

ScanOptions optionsFor(Mode mode, bool thumbnails, bool extraLevel, bool avi = false,
                       bool mpg = false) {
    ScanOptions o;
    o.onlyOneClickAway = mode == OneClick;
    o.onlyTwoClicksAway = mode == TwoClicks;
    o.onlyThreeClicksAway = mode == ThreeClicks;
    o.thumbnails = thumbnails;
    o.extraLevel = extraLevel;
    o.avi = avi;
    o.mpg = mpg;
    return o;
}

const std::string kBase = "http://h/d";

Recorded at(const std::string& url, const std::string& click) {
    return {url, click, kBase};
}

// The scan written the plain way: every search runs from the current position over the rest
// of the page with the text routines. Quadratic on hostile pages, but obviously faithful; the
// scanner must give exactly its results.
class ReferenceScan {
  public:
    // Gathers links in a PageLinks tied to the host's queue; nothing reaches the queue until run
    // reaches the end of the text.
    ReferenceScan(ScanHost& host, std::string text, int click, std::string base)
        : m_host(host), m_text(std::move(text)), m_click(click), m_base(std::move(base)),
          m_links(host.pendingQueue(), m_base) {}

    // The page's links go to the head of the queue together, in page order.
    void run() {
        for (;;) {
            // When no tag is left, the page's gathered links go to the queue together, ahead of
            // older entries.
            const long tag = FindTag(rest(), {"<IMG", "<A", "<FRAME", "<AREA"});
            if (tag < 0) {
                m_host.pendingQueue().putAtHead(std::move(m_links));
                return;
            }
            m_pos += static_cast<std::size_t>(tag);
            // <AREA has to be tested before the fall-through to anchor, because it also begins
            // with <A. <FRAMESET is read as a frame and takes the next SRC it finds, even one in a
            // later tag.
            if (StartsWith(rest(), "<IMG"))
                image(false, "");
            else if (StartsWith(rest(), "<FRAME"))
                source("SRC", "<FRAME SRC=\"...\">", "Found frame link:  ");
            else if (StartsWith(rest(), "<AREA"))
                source("HREF", "<AREA HREF=\"...\">", "Found imagemap <AREA> link:  ");
            else
                anchor();
        }
    }

  private:
    std::string_view rest() const { return std::string_view(m_text).substr(m_pos); }

    // Moves the scan position up to the value, so any tags passed over while searching for the
    // attribute are never visited again. The hostile test relies on this when the first anchor
    // takes a far-off HREF.
    std::string value(std::size_t pos) {
        pos = SkipBlanksAndQuotes(m_text, pos);
        const std::string v = ReadAttributeValue(m_text, pos);
        m_pos = pos;
        std::string url = ResolveLink(m_base, v);
        // An empty result can mean a link that is not one at all (mailto, a fragment) or one that
        // is too long; only the second case is logged, with the first 100 characters of the raw
        // value.
        if (url.empty() && IsLinkTooLong(m_base, v))
            m_host.LogLine("Skipping link longer than 999 characters:  " + v.substr(0, 100) +
                           "...");
        return url;
    }

    void record(const std::string& url, int click) { m_links.add(url, click); }

    // Returns whether an anchor body ends.
    bool image(bool clickable, const std::string& link) {
        const long off = FindSequence(rest(), {"<IMG", "SRC", "="});
        // No SRC= anywhere ahead: log the error and step one character, so the same tag is not
        // found again.
        if (off < 0) {
            m_host.LogLine("Error:  malformed <IMG SRC=\"...\">");
            ++m_pos;
            return false;
        }
        const std::string url = value(m_pos + static_cast<std::size_t>(off));
        const ScanOptions o = m_host.scanOptions();
        if (clickable) {
            // The extension is taken from the last dot and upper-cased. For example, t.jpg?s=1
            // gives .JPG?S=1, which is not .JPG, so the extra-level rule does not apply to it.
            const std::size_t dot = url.rfind('.');
            std::string ext = dot == std::string::npos ? "" : url.substr(dot);
            if (ext.find_first_of(":\\") != std::string::npos) ext.clear();
            for (char& c : ext)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            // Extra level: a clickable JPEG on the same host as its anchor's link, on a page of
            // known distance, records that link a second time with click -1 and ends the anchor.
            // The thumbnail itself is not recorded.
            if (o.extraLevel && (ext == ".JPG" || ext == ".JPEG") && !link.empty() &&
                SameHost(url, link) && m_click >= 0) {
                m_host.LogLine("Accepting link to extra depth " + link +
                               " (is clickable JPG linked to onsite HTML)");
                record(link, -1);
                return true;
            }
            // With thumbnails refused, the clickable picture is logged even when its source
            // resolved to nothing; the empty URL leaves a doubled blank in the line.
            if (o.thumbnails) {
                m_host.LogLine("Skipping image " + url + " (clickable)");
                return true;
            }
            // A clickable source that resolved to nothing (mailto:x) does not end the anchor. The
            // body walk goes on one character later and can still reach a following image.
            if (url.empty()) {
                ++m_pos;
                return false;
            }
        }
        // Outside an anchor, an empty source is dropped silently.
        if (url.empty()) return true;
        // A picture shown on a page nearer than N is refused (a page of no known distance,
        // click -1, is nearer than any).
        if (o.onlyOneClickAway && m_click < 1)
            m_host.LogLine("Skipping image that's not one click away:  " + url);
        else if (o.onlyTwoClicksAway && m_click < 2)
            m_host.LogLine(std::string(clickable ? "(c)" : "(a)") +
                           " Skipping image that's not two clicks away:  " + url);
        else if (o.onlyThreeClicksAway && m_click < 3)
            m_host.LogLine("Skipping image that's not three clicks away:  " + url);
        else
            record(url, m_click);
        return true;
    }

    // Reads a frame's SRC or an area's HREF. It searches from the tag onward for the attribute,
    // then for an equals sign after it; either may lie in a later tag, which is how one tag can
    // lend its source to another. Links are recorded and reported only on pages of known distance,
    // click 0 or more.
    void source(const char* attribute, const char* tagText, const char* found) {
        const long at = FindText(rest(), attribute);
        if (at < 0) {
            ++m_pos;
            m_host.LogLine(std::string("Error:  malformed ") + tagText + ", missing " + attribute);
            return;
        }
        const std::size_t after = m_pos + static_cast<std::size_t>(at) + std::strlen(attribute);
        const long eq = FindText(std::string_view(m_text).substr(after), "=");
        if (eq < 0) {
            ++m_pos;
            m_host.LogLine(std::string("Error:  malformed ") + tagText + ", missing =");
            return;
        }
        const std::string url = value(after + static_cast<std::size_t>(eq) + 1);
        if (!url.empty() && m_click >= 0) {
            record(url, m_click);
            m_host.LogLine(found + url);
        }
    }

    // Reads an anchor's HREF and judges it, then walks the anchor body one character at a time
    // towards </a>. An image inside that ends the anchor stops the walk, so a second image is read
    // by run() as an inline one.
    void anchor() {
        const long off = FindSequence(rest(), {"<A", "HREF", "="});
        if (off < 0) {
            ++m_pos;
            m_host.LogLine("Error:  malformed <A HREF=\"...\">");
            return;
        }
        const std::string link = value(m_pos + static_cast<std::size_t>(off));
        if (!link.empty() && m_click >= 0) {
            const ScanOptions o = m_host.scanOptions();
            const bool media = IsMediaName(link);
            // Movie types are checked before distance, so an unwanted AVI or MPEG is refused in
            // every mode. Linked media must sit one click short of the chosen distance, because
            // following the link adds that click. A linked page passes every media test and is
            // always recorded.
            if (IsAviName(link) && !o.avi)
                m_host.LogLine("Skipping AVI:  " + link);
            else if (IsMpegName(link) && !o.mpg)
                m_host.LogLine("Skipping MPEG:  " + link);
            else if (media && o.onlyOneClickAway && m_click != 0)
                m_host.LogLine("Skipping image that's not one click away:  " + link);
            else if (media && o.onlyTwoClicksAway && m_click != 1)
                m_host.LogLine("(b) Skipping image that's not two clicks away:  " + link);
            else if (media && o.onlyThreeClicksAway && m_click != 2)
                m_host.LogLine("Skipping image that's not three clicks away:  " + link);
            else
                record(link, m_click);
        }
        // When the text ends before </a>, the anchor body runs to the end of the page.
        while (m_pos < m_text.size() && !StartsWith(rest(), "</a>")) {
            if (StartsWith(rest(), "<IMG")) {
                if (image(true, link)) return;
            } else {
                ++m_pos;
            }
        }
    }

    ScanHost& m_host;
    std::string m_text;
    // Click distance of the page being read; -1 means unknown, and then only inline images and the
    // extra-level link are recorded.
    int m_click;
    std::string m_base;
    std::size_t m_pos = 0;
    // Links found so far, held apart from the queue until run puts them at its head.
    PageLinks m_links;
};

// One table row: the page text, its click distance and the options, then the expected queue and
// log in order.
struct ScanCase {
    const char* name;
    std::string page;
    int click;
    ScanOptions options;
    std::vector<Recorded> queue;
    std::vector<std::string> log;
};

} // namespace

TEST(ScanPage, DescribedBehaviour) {
    const ScanOptions plain = optionsFor(AnyDistance, false, false);
    const ScanOptions thumbs = optionsFor(AnyDistance, true, false);
    // A thumbnail inside an anchor to a big JPEG; the cases below show it skipped, taken, or
    // standing in for an extra level.
    const std::string thumbAnchor = "<A HREF=big.jpg><IMG SRC=thumb.jpg></a>";
    // Worked example, "second image of an anchor is inline": a.jpg ends the anchor as a skipped
    // thumbnail, so b.jpg is read outside the anchor and recorded.
    const std::vector<ScanCase> cases = {
        {"one-click mode on the start page",
         "<IMG SRC=a.gif><A HREF=b.jpg>b</a>",
         0,
         optionsFor(OneClick, true, false),
         {at("http://h/d/b.jpg", "0")},
         {"Skipping image that's not one click away:  http://h/d/a.gif"}},
        {"extra level records the link twice",
         thumbAnchor,
         0,
         optionsFor(AnyDistance, true, true),
         {at("http://h/d/big.jpg", "0"), at("http://h/d/big.jpg", "-1")},
         {"Accepting link to extra depth http://h/d/big.jpg (is clickable JPG linked to onsite "
          "HTML)"}},
        {"thumbnail skipped",
         thumbAnchor,
         0,
         thumbs,
         {at("http://h/d/big.jpg", "0")},
         {"Skipping image http://h/d/thumb.jpg (clickable)"}},
        {"thumbnail taken",
         thumbAnchor,
         0,
         plain,
         {at("http://h/d/big.jpg", "0"), at("http://h/d/thumb.jpg", "0")},
         {}},
        {"extra level needs the same host",
         "<A HREF=big.jpg><IMG SRC=http://o/t.jpg></a>",
         0,
         optionsFor(AnyDistance, true, true),
         {at("http://h/d/big.jpg", "0")},
         {"Skipping image http://o/t.jpg (clickable)"}},
        {"extra level needs a JPEG thumbnail",
         "<A HREF=p.htm><IMG SRC=t.jpg?s=1></a>",
         0,
         optionsFor(AnyDistance, false, true),
         {at("http://h/d/p.htm", "0"), at("http://h/d/t.jpg?s=1", "0")},
         {}},
        {"frameset ignored, frame recorded",
         "<FRAMESET cols=2><FRAME SRC=x.htm>",
         0,
         thumbs,
         {at("http://h/d/x.htm", "0")},
         {"Found frame link:  http://h/d/x.htm"}},
        {"image-map area",
         "<MAP><AREA shape=rect HREF=\"/m.htm\"></MAP>",
         2,
         thumbs,
         {at("http://h/m.htm", "2")},
         {"Found imagemap <AREA> link:  http://h/m.htm"}},
        {"image without source inside an anchor",
         "<A HREF=p.htm><img alt=x></a> <A HREF=q.htm>",
         0,
         thumbs,
         {at("http://h/d/p.htm", "0"), at("http://h/d/q.htm", "0")},
         {"Error:  malformed <IMG SRC=\"...\">"}},
        {"mail link silent", "<A HREF=\"mailto:me@h\">me</a>", 0, thumbs, {}, {}},
        {"mixed case", "<Img Src='p.JPG'>", 0, thumbs, {at("http://h/d/p.JPG", "0")}, {}},
        {"ordered example at click 1",
         "<a href=p2.htm><img src=t1.jpg></a>\n<img src=pic.gif>\n<frame src=f.htm>",
         1,
         thumbs,
         {at("http://h/d/p2.htm", "1"), at("http://h/d/pic.gif", "1"), at("http://h/d/f.htm", "1")},
         {"Skipping image http://h/d/t1.jpg (clickable)", "Found frame link:  http://h/d/f.htm"}},
        {"named anchor takes a later HREF",
         "<A name=top>x</a><A HREF=y.htm>",
         0,
         thumbs,
         {at("http://h/d/y.htm", "0")},
         {}},
        {"quoted value ends at a blank",
         "<IMG SRC=\"my pic.jpg\">",
         0,
         thumbs,
         {at("http://h/d/my", "0")},
         {}},
        {"second image of an anchor is inline",
         "<A HREF=p.htm><IMG SRC=a.jpg><IMG SRC=b.jpg></a>",
         0,
         thumbs,
         {at("http://h/d/p.htm", "0"), at("http://h/d/b.jpg", "0")},
         {"Skipping image http://h/d/a.jpg (clickable)"}},
        {"empty clickable image moves on in the anchor",
         "<A HREF=p.htm><IMG SRC=mailto:x><IMG SRC=b.jpg></a>",
         0,
         plain,
         {at("http://h/d/p.htm", "0"), at("http://h/d/b.jpg", "0")},
         {}},
        {"empty thumbnail still logged",
         "<A HREF=p.htm><IMG SRC=?x></a>",
         0,
         thumbs,
         {at("http://h/d/p.htm", "0")},
         {"Skipping image  (clickable)"}},
        {"two-click mode texts",
         "<IMG SRC=a.gif><A HREF=b.jpg><IMG SRC=c.gif></a>",
         0,
         optionsFor(TwoClicks, false, false),
         {},
         {"(a) Skipping image that's not two clicks away:  http://h/d/a.gif",
          "(b) Skipping image that's not two clicks away:  http://h/d/b.jpg",
          "(c) Skipping image that's not two clicks away:  http://h/d/c.gif"}},
        {"two-click mode at click 1 keeps linked media only",
         "<IMG SRC=a.gif><A HREF=b.jpg>b</a>",
         1,
         optionsFor(TwoClicks, true, false),
         {at("http://h/d/b.jpg", "1")},
         {"(a) Skipping image that's not two clicks away:  http://h/d/a.gif"}},
        {"three-click mode",
         "<IMG SRC=a.gif><A HREF=b.mpg>b</a><A HREF=p.htm>p</a>",
         2,
         optionsFor(ThreeClicks, true, false, false, true),
         {at("http://h/d/b.mpg", "2"), at("http://h/d/p.htm", "2")},
         {"Skipping image that's not three clicks away:  http://h/d/a.gif"}},
        {"unwanted movies",
         "<A HREF=m.AVI>m</a><A HREF=m.mpeg>m</a>",
         0,
         thumbs,
         {},
         {"Skipping AVI:  http://h/d/m.AVI", "Skipping MPEG:  http://h/d/m.mpeg"}},
        {"negative click records only inline images",
         "<FRAME SRC=f.htm><A HREF=p.htm><IMG SRC=big.jpg></a><IMG SRC=i.gif>",
         -1,
         optionsFor(AnyDistance, false, true),
         {at("http://h/d/big.jpg", "-1"), at("http://h/d/i.gif", "-1")},
         {}},
        {"malformed tags cost one character",
         "<FRAME x><AREA y><A z><IMG w>",
         0,
         thumbs,
         {},
         {"Error:  malformed <FRAME SRC=\"...\">, missing SRC",
          "Error:  malformed <AREA HREF=\"...\">, missing HREF",
          "Error:  malformed <A HREF=\"...\">", "Error:  malformed <IMG SRC=\"...\">"}},
        {"missing equals",
         "<FRAME SRC x><AREA HREF y>",
         0,
         thumbs,
         {},
         {"Error:  malformed <FRAME SRC=\"...\">, missing =",
          "Error:  malformed <AREA HREF=\"...\">, missing ="}},
        {"later tag lends its source",
         "<FRAME name=a><IMG SRC=b.gif>",
         0,
         thumbs,
         {at("http://h/d/b.gif", "0")},
         {"Found frame link:  http://h/d/b.gif"}},
        {"source value at the very end",
         "<IMG SRC=",
         0,
         thumbs,
         {},
         {"Error:  malformed <IMG SRC=\"...\">"}},
        {"anchor body runs to the end",
         "<A HREF=p.htm>text",
         0,
         thumbs,
         {at("http://h/d/p.htm", "0")},
         {}},
        // Links read as a browser reads them, in the plain reading as in the thorough one.
        {"fragments and other schemes are no links",
         "<a href=\"#top\">t</a><a href=\"javascript:nyRuta('a.jpg')\">j</a><a href=news:x>n</a>"
         "<a href=\"p.htm#f\">p</a>",
         0,
         thumbs,
         {at("http://h/d/p.htm", "0")},
         {}},
        {"parents fold all the way",
         "<img src=../../x/../y.jpg>",
         0,
         thumbs,
         {at("http://h/y.jpg", "0")},
         {}},
        {"overlong source dropped",
         "<IMG SRC=" + std::string(1200, 'x') + "><IMG SRC=ok.gif>",
         0,
         thumbs,
         {at("http://h/d/ok.gif", "0")},
         {"Skipping link longer than 999 characters:  " + std::string(100, 'x') + "..."}},
    };
    for (const auto& c : cases) {
        // A fresh Host per case starts with an empty queue, so the log holds only that page's
        // lines.
        Host host;
        host.options = c.options;
        ScanPage(host, c.page, c.click, kBase);
        EXPECT_EQ(host.entries(), c.queue) << c.name;
        EXPECT_EQ(host.log, c.log) << c.name;
    }
}

// Returns a copy of the options with the thorough reading switched on.
ScanOptions thoroughly(ScanOptions options) {
    options.thorough = true;
    return options;
}

TEST(ScanPage, ThoroughReading) {
    const ScanOptions plain = thoroughly(optionsFor(AnyDistance, false, false));
    const ScanOptions thumbs = thoroughly(optionsFor(AnyDistance, true, false));
    const std::string malformedImage = "Error:  malformed <IMG SRC=\"...\">";
    // Cases for the thorough reading. Quoted values keep their blanks, percent-encoded; comments,
    // scripts and style sheets are skipped; backgrounds, srcset and late-loaded sources are read;
    // and links to files that are never pages are refused.
    const std::vector<ScanCase> cases = {
        {"named anchor takes nothing from later tags",
         "<A NAME=\"top\"><IMG SRC=a.jpg><A HREF=p.htm>p</A><a name=bottom></a><img src=f.gif>",
         0,
         thumbs,
         {at("http://h/d/a.jpg", "0"), at("http://h/d/p.htm", "0"), at("http://h/d/f.gif", "0")},
         {}},
        {"image without source takes nothing from later tags",
         "<IMG ALT=\"spacer\"><A HREF=big.jpg><IMG SRC=t.jpg></A><A HREF=big2.jpg>x</A>",
         0,
         thumbs,
         {at("http://h/d/big.jpg", "0"), at("http://h/d/big2.jpg", "0")},
         {malformedImage, "Skipping image http://h/d/t.jpg (clickable)"}},
        {"quoted value keeps its blanks",
         "<IMG SRC=\"beach party.jpg\">",
         0,
         thumbs,
         {at("http://h/d/beach%20party.jpg", "0")},
         {}},
        {"quoted value ends at its own quote",
         "<IMG SRC=\"/images/logo.gif\"ALT=\"car's\">",
         0,
         thumbs,
         {at("http://h/images/logo.gif", "0")},
         {}},
        {"single quotes and blanks around",
         "<img src = ' a.gif ' >",
         0,
         thumbs,
         {at("http://h/d/a.gif", "0")},
         {}},
        {"a tag inside a quoted value is no tag",
         "<img alt=\"<img src=x.gif>\" src=y.gif>",
         0,
         thumbs,
         {at("http://h/d/y.gif", "0")},
         {}},
        {"first of a doubled attribute counts",
         "<img src=a.gif SRC=b.gif>",
         0,
         thumbs,
         {at("http://h/d/a.gif", "0")},
         {}},
        {"line breaks dropped from a value",
         "<a href=\"q\r\n.html?a=X-Raw: 1\">b</a>",
         0,
         thumbs,
         {at("http://h/d/q.html?a=X-Raw:%201", "0")},
         {}},
        {"comments are not read",
         "<!-- <img src=old.gif> --><img src=new.gif><!-- never closed <img src=x.gif>",
         0,
         thumbs,
         {at("http://h/d/new.gif", "0")},
         {}},
        {"scripts and style sheets are not read",
         "<script>var t = '<a href=\"' + href + '\">';</script><a href=p.htm>p</a>"
         "<STYLE>b{background:url(<img src=s.gif>)}</style ><img src=i.gif>"
         "<ScRiPt src=x.js>document.write(\"<img src=w.gif>\")</SCRIPT>"
         "<noscript><img src=n.gif></noscript><scripts><img src=o.gif>",
         0,
         thumbs,
         {at("http://h/d/p.htm", "0"), at("http://h/d/i.gif", "0"), at("http://h/d/n.gif", "0"),
          at("http://h/d/o.gif", "0")},
         {}},
        {"a script never closed runs to the end",
         "<img src=a.gif><script type=\"text/javascript\"><img src=x.gif></scrip>",
         0,
         thumbs,
         {at("http://h/d/a.gif", "0")},
         {}},
        {"backgrounds of body and table cells",
         "<BODY BACKGROUND=\"bg.gif\"><TABLE background=t.gif><TR BACKGROUND=r.gif>"
         "<TD background=d.gif><TH background=h.gif><DIV background=no.gif><TD>",
         0,
         thumbs,
         {at("http://h/d/bg.gif", "0"), at("http://h/d/t.gif", "0"), at("http://h/d/r.gif", "0"),
          at("http://h/d/d.gif", "0"), at("http://h/d/h.gif", "0")},
         {}},
        {"largest srcset candidate",
         "<img srcset=\"a.jpg 320w, b.jpg 1024w, c.jpg 640w\"><img src=s.jpg srcset=\"s.jpg, "
         "s2.jpg 2x\">",
         0,
         thumbs,
         {at("http://h/d/b.jpg", "0"), at("http://h/d/s.jpg", "0"), at("http://h/d/s2.jpg", "0")},
         {}},
        {"late-loaded sources",
         "<img src=blank.gif data-src=real.jpg data-original=orig.jpg>",
         0,
         thumbs,
         {at("http://h/d/blank.gif", "0"), at("http://h/d/real.jpg", "0"),
          at("http://h/d/orig.jpg", "0")},
         {}},
        {"files that are never pages",
         "<a href=doc.pdf>d</a><a href=p.htm>p</a><FRAME SRC=f.TXT><AREA HREF=\"m.zip?x\">"
         "<a href=x.jpg>x</a><a href=dir.zip/>z</a>",
         0,
         thumbs,
         {at("http://h/d/p.htm", "0"), at("http://h/d/x.jpg", "0"), at("http://h/d/dir.zip/", "0")},
         {"Skipping link to a file that is not a page:  http://h/d/doc.pdf",
          "Skipping link to a file that is not a page:  http://h/d/f.TXT",
          "Skipping link to a file that is not a page:  http://h/d/m.zip?x"}},
        {"an anchor left open ends at the next",
         "<a href=p1.htm>one <a href=p2.htm><img src=t.jpg></a><img src=i.gif>",
         0,
         plain,
         {at("http://h/d/p1.htm", "0"), at("http://h/d/p2.htm", "0"), at("http://h/d/t.jpg", "0"),
          at("http://h/d/i.gif", "0")},
         {}},
        {"anchor end with a blank",
         "<a href=p.htm>x</a ><img src=i.gif>",
         0,
         thumbs,
         {at("http://h/d/p.htm", "0"), at("http://h/d/i.gif", "0")},
         {}},
        {"extra level stands for all of the image's pictures",
         "<A HREF=big.htm><IMG SRC=thumb.jpg data-src=x.jpg></A>",
         0,
         thoroughly(optionsFor(AnyDistance, true, true)),
         {at("http://h/d/big.htm", "0"), at("http://h/d/big.htm", "-1")},
         {"Accepting link to extra depth http://h/d/big.htm (is clickable JPG linked to onsite "
          "HTML)"}},
        {"every picture of a clickable image is clickable",
         "<A HREF=p.htm><IMG SRC=t.gif data-src=t.jpg></A>",
         0,
         thumbs,
         {at("http://h/d/p.htm", "0")},
         {"Skipping image http://h/d/t.gif (clickable)",
          "Skipping image http://h/d/t.jpg (clickable)"}},
        {"mail source in an anchor decides as the plain reading",
         "<A HREF=p.htm><IMG SRC=mailto:x><IMG SRC=b.jpg></a>",
         0,
         plain,
         {at("http://h/d/p.htm", "0"), at("http://h/d/b.jpg", "0")},
         {}},
        {"frame and area without their attribute",
         "<FRAME name=x><IMG SRC=b.gif><AREA HREF><FRAMESET cols=2>",
         0,
         thumbs,
         {at("http://h/d/b.gif", "0")},
         {"Error:  malformed <FRAME SRC=\"...\">, missing SRC",
          "Error:  malformed <AREA HREF=\"...\">, missing ="}},
        {"frames and areas recorded",
         "<frame src=f.htm><area shape=rect href=/m.htm>",
         2,
         thumbs,
         {at("http://h/d/f.htm", "2"), at("http://h/m.htm", "2")},
         {"Found frame link:  http://h/d/f.htm", "Found imagemap <AREA> link:  http://h/m.htm"}},
        {"click-distance modes as in the plain reading",
         "<IMG SRC=a.gif><A HREF=b.jpg><IMG SRC=c.gif></a><BODY BACKGROUND=d.gif>",
         0,
         thoroughly(optionsFor(TwoClicks, false, false)),
         {},
         {"(a) Skipping image that's not two clicks away:  http://h/d/a.gif",
          "(b) Skipping image that's not two clicks away:  http://h/d/b.jpg",
          "(c) Skipping image that's not two clicks away:  http://h/d/c.gif",
          "(a) Skipping image that's not two clicks away:  http://h/d/d.gif"}},
        {"tag names need their end",
         "<IMGSRC=a.gif><Img\nSrc='p.JPG'><a\thref=q.htm>",
         0,
         thumbs,
         {at("http://h/d/p.JPG", "0"), at("http://h/d/q.htm", "0")},
         {}},
        {"value running to the end",
         "<img src=\"a.gif",
         0,
         thumbs,
         {at("http://h/d/a.gif", "0")},
         {}},
        {"overlong source dropped",
         "<IMG SRC=\"" + std::string(1200, 'x') + "\"><IMG SRC=ok.gif>",
         0,
         thumbs,
         {at("http://h/d/ok.gif", "0")},
         {"Skipping link longer than 999 characters:  " + std::string(100, 'x') + "..."}},
    };
    for (const auto& c : cases) {
        // Same fresh-host check as in the plain table.
        Host host;
        host.options = c.options;
        ScanPage(host, c.page, c.click, kBase);
        EXPECT_EQ(host.entries(), c.queue) << c.name;
        EXPECT_EQ(host.log, c.log) << c.name;
    }
}

// Pages built to make a reading go back over what it has read: in the thorough reading each
// must still take one pass (200,000 tags would take minutes otherwise).
TEST(ScanPage, ThoroughReadingOfHostilePages) {
    // With 200,000 repetitions, a reading that goes back over text becomes slow enough to notice,
    // while a single pass stays quick.
    constexpr int kTags = 200000;
    const auto repeat = [](const std::string& piece, int n) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += piece;
        return text;
    };
    struct Hostile {
        const char* name;
        std::string page;
        std::size_t entries;
        std::size_t lines;
    };
    // Expected counts, for example: anchors never closed each queue their link, giving 200,000
    // entries, and each spacer image inside an anchor logs one malformed-image line.
    const std::vector<Hostile> pages = {
        {"tags never closed", repeat("<IMG ", kTags) + "x", 0, 1},
        {"quotes never closed", repeat("<img src=\"", kTags), 1, 0},
        {"comments never closed", repeat("<!--", kTags) + "<img src=a.gif>", 0, 0},
        {"empty comments", repeat("<!---->", kTags) + "<img src=a.gif>", 1, 0},
        {"scripts never closed", repeat("<script>", kTags) + "<img src=a.gif>", 0, 0},
        {"empty scripts", repeat("<script></script>", kTags) + "<img src=a.gif>", 1, 0},
        {"anchors never closed", repeat("<a href=p.htm>", kTags), std::size_t(kTags), 0},
        {"spacers in an anchor", "<a href=p.htm>" + repeat("<img alt=x>", kTags), 1,
         std::size_t(kTags)},
        {"long srcset", "<img srcset=\"" + repeat("a.jpg 1x, ", kTags) + "\">", 1, 0},
        {"many attributes", "<img " + repeat("a=b ", kTags) + "src=z.gif>", 1, 0},
    };
    for (const Hostile& h : pages) {
        Host host;
        host.options = thoroughly(optionsFor(AnyDistance, true, false));
        ScanPage(host, h.page, 0, kBase);
        // Only counts are compared; what matters is that each page finishes with the described
        // totals.
        EXPECT_EQ(host.queue.size(), h.entries) << h.name;
        EXPECT_EQ(host.log.size(), h.lines) << h.name;
    }
}

TEST(ScanPage, PageLinksGoAheadOfOlderEntriesInPageOrder) {
    Host host;
    host.options = optionsFor(AnyDistance, true, false);
    // An entry queued before the scan stays behind all of the page's links.
    host.queue.putAtHead("http://h/old.htm", 0, "http://h");
    ScanPage(host, "<IMG SRC=1.gif><FRAME SRC=2.htm><A HREF=3.htm>x</a>", 1, kBase);
    const std::vector<Recorded> expected = {at("http://h/d/1.gif", "1"),
                                            at("http://h/d/2.htm", "1"),
                                            at("http://h/d/3.htm", "1"),
                                            {"http://h/old.htm", "0", "http://h"}};
    EXPECT_EQ(host.entries(), expected);
}

// Both readings send a link that begins "//" to the host it names, with the page's scheme:
// pictures, anchors, frames and image-map areas alike.
TEST(ScanPage, SchemeRelativeLinksGoToTheHostTheyName) {
    // Covers a host with a port, a bare host name, and "///", which names no host and is dropped;
    // /own.gif resolves against the page's own host.
    const std::string page = "<IMG SRC=//cdn.example/p/x.jpg>"
                             "<A HREF=\"//127.0.0.2:81/big.jpg\"><IMG SRC='//cdn/t.gif'></A>"
                             "<FRAME SRC=//other/frame.htm>"
                             "<AREA HREF=//other/area.htm>"
                             "<A HREF=///nohost.htm>x</A><IMG SRC=/own.gif>";
    struct Reading {
        const char* name;
        std::string base;
        bool thorough;
        std::string scheme;
    };
    for (const Reading& r :
         {Reading{"plain", kBase, false, "http://"}, Reading{"thorough", kBase, true, "http://"},
          Reading{"plain, https page", "https://h/d", false, "https://"},
          Reading{"thorough, https page", "https://h/d", true, "https://"}}) {
        Host host;
        host.options = optionsFor(AnyDistance, false, false);
        host.options.thorough = r.thorough;
        host.options.secureSites = true;
        ScanPage(host, page, 0, r.base);
        const std::vector<Recorded> expected = {
            {r.scheme + "cdn.example/p/x.jpg", "0", r.base},
            {r.scheme + "127.0.0.2:81/big.jpg", "0", r.base},
            {r.scheme + "cdn/t.gif", "0", r.base},
            {r.scheme + "other/frame.htm", "0", r.base},
            {r.scheme + "other/area.htm", "0", r.base},
            {r.scheme + "h/own.gif", "0", r.base},
        };
        EXPECT_EQ(host.entries(), expected) << r.name;
    }
}

TEST(ScanPage, OptionsAreReadWhenEachLinkIsJudged) {
    Host host;
    host.options = optionsFor(OneClick, true, false);
    // The first rejection switches the mode off, as a user clicking during the crawl would.
    host.onLog = [](Host& h) { h.options.onlyOneClickAway = false; };
    ScanPage(host, "<IMG SRC=a.gif><IMG SRC=b.gif>", 0, kBase);
    // Only a.gif was refused. b.gif is judged with the mode already off, so it is queued and the
    // log holds a single line.
    EXPECT_EQ(host.entries(), std::vector<Recorded>{at("http://h/d/b.gif", "0")});
    EXPECT_EQ(host.log.size(), 1u);
}

TEST(ScanPage, HostilePagesGiveTheDescribedResult) {
    constexpr int kTags = 200000;
    std::string images;
    std::string anchors;
    for (int i = 0; i < kTags; ++i) {
        images += "<IMG ";
        anchors += "<A ";
    }
    {
        // In the plain reading, tags that never find their attribute each log once and move one
        // character on, so all 200,000 are reported.
        Host host;
        ScanPage(host, images + "x", 0, kBase);
        EXPECT_TRUE(host.queue.empty());
        ASSERT_EQ(host.log.size(), std::size_t(kTags));
        EXPECT_EQ(host.log.back(), "Error:  malformed <IMG SRC=\"...\">");
    }
    {
        Host host;
        ScanPage(host, anchors + "x", 0, kBase);
        EXPECT_TRUE(host.queue.empty());
        ASSERT_EQ(host.log.size(), std::size_t(kTags));
        EXPECT_EQ(host.log.back(), "Error:  malformed <A HREF=\"...\">");
    }
    {
        // Every tag finds the same far "SRC" and "=", then the text ends: all malformed.
        Host host;
        ScanPage(host, images + "SRC" + std::string(100000, ' ') + "=" + std::string(100000, ' '),
                 0, kBase);
        EXPECT_EQ(host.log.size(), std::size_t(kTags));
    }
    {
        // The first tag takes the far source; every tag it jumped over is never seen.
        Host host;
        host.options.onlyOneClickAway = false;
        ScanPage(host, anchors + images + "HREF=a.htm SRC=b.gif", 3, kBase);
        EXPECT_EQ(host.entries(), (std::vector<Recorded>{at("http://h/d/a.htm", "3")}));
        EXPECT_TRUE(host.log.empty());
    }
}

// ScanPage must match ReferenceScan entry for entry and line for line over crafted pages,
// near-miss attribute bytes and 1500 random pages.
TEST(ScanPage, SameResultsAsThePlainSearch) {
    const std::vector<std::string> tricky = {
        "<IMG <A <IMG <A HREF <FRAME SRC <AREA x = y.htm SRC = z.jpg",
        "<A HREF=p.htm><IMG <IMG SRC=t.jpg></a><IMG SRC</a>=q.gif",
        "<FRAME <AREA <IMG   SRC  <A  HREF   'a.jpg' = \"b.jpg\" SRC=c.gif",
        "<a href=x.jpg><img src=y.jpg><img src=z.jpg></A><img src=w.jpg>",
        "<A HREF=big.jpg><IMGSRC=t.jpg></a><IMG\tSRC=\"\"><A\nHREF=mailto:x><IMG SRC=t2.JPEG>",
    };
    // Random pages from the pieces the scanner reacts to, to reach orders nobody thought of.
    const std::vector<std::string> pieces = {
        "<IMG ", "<img",           "<A ",   "<a\n",  "<FRAME ", "<AREA ", "<FRAMESET ", "SRC",
        "src",   "HREF",           "=",     "= ",    " ",       "\t",     "'",          "\"",
        ">",     "</a>",           "</A>",  "x.jpg", "p.htm",   "/r.gif", "../u.jpeg",  "mailto:m",
        "?q",    "http://o/v.jpg", "m.avi", "m.mpg", "<",       "<IMG>"};
    // A fixed seed makes the same pages come up on every run, and a failing page is printed in the
    // assertion.
    std::mt19937 random(12345);
    std::vector<std::string> pages = tricky;
    // Attribute names at every alignment behind bytes that differ from them only in bit 5 or 7.
    for (int gap = 0; gap < 20; ++gap)
        pages.push_back("<IMG " + std::string(static_cast<std::size_t>(gap), 'x') +
                        "\xf3rc\x13RC\xd3RC=no sRc=\xc8ref y.gif <A \xe8\x08ReF hReF=z.htm");
    for (int n = 0; n < 1500; ++n) {
        std::string page;
        const int count = 1 + static_cast<int>(random() % 40);
        for (int k = 0; k < count; ++k)
            page += pieces[random() % pieces.size()];
        pages.push_back(page);
    }
    for (std::size_t n = 0; n < pages.size(); ++n) {
        // The click cycles from -1 to 3, and the options walk through modes and boxes by parts of
        // n. For example, n = 6 gives click 0 with TwoClicks, no thumbnails, and extra level, AVI
        // and MPEG all on.
        const int click = static_cast<int>(n % 5) - 1;
        const ScanOptions options = optionsFor(static_cast<Mode>(n % 4), (n / 4) % 2 == 0,
                                               (n / 8) % 2 == 0, (n / 16) % 2 == 0, n % 3 == 0);
        Host fast;
        Host plain;
        fast.options = plain.options = options;
        ScanPage(fast, pages[n], click, kBase);
        // The reference runs on its own host with the same options.
        ReferenceScan(plain, pages[n], click, kBase).run();
        ASSERT_EQ(fast.entries(), plain.entries()) << "page: " << pages[n];
        ASSERT_EQ(fast.log, plain.log) << "page: " << pages[n];
    }
}

// A reading taken a few bytes at a time, as the crawl takes a huge page between its other
// events, gives what the reading at once gives, in both readings.
TEST(ScanPage, ReadingInSlicesGivesTheSameResult) {
    const std::vector<std::string> pages = {
        "<a href=p.htm>text <b>bold</b> more text<img src=t.jpg></a><img src=i.gif>",
        "<A HREF=x.jpg>" + std::string(50, 'y') + "<IMG SRC=y.jpg><IMG SRC=z.jpg></a>",
        "<img alt=x><a href=q.htm><img alt=none>" + std::string(30, ' ') + "<img src=r.gif>",
        "<frame src=f.htm><area href=m.htm><!-- <img src=c.gif> --><script>'<a href=s>'</script>"
        "<body background=bg.gif><a name=n>x</a><img srcset=\"a.jpg 1x, b.jpg 2x\">",
    };
    for (const bool thorough : {false, true}) {
        for (const std::string& page : pages) {
            ScanOptions options = optionsFor(AnyDistance, false, false);
            options.thorough = thorough;
            Host whole;
            whole.options = options;
            ScanPage(whole, page, 1, kBase);
            for (const std::size_t slice : {1u, 3u, 7u}) {
                Host sliced;
                sliced.options = options;
                // PageScan reads a slice per readOn call and returns true once it is done. The
                // count of calls shows that the page really was split.
                PageScan scan(sliced, page, 1, kBase);
                int slices = 1;
                while (!scan.readOn(slice))
                    ++slices;
                EXPECT_GT(slices, 1);
                EXPECT_EQ(sliced.entries(), whole.entries()) << page << " by " << slice;
                EXPECT_EQ(sliced.log, whole.log) << page << " by " << slice;
            }
        }
    }
}

// The pending list keeps to its bound: a page's links past it are counted, not queued.
TEST(ScanPage, LinksPastTheQueuesBoundAreCountedNotQueued) {
    Host host;
    // Bound of 4 entries and 1000 URL characters, with one entry already queued: only three of the
    // page's four links fit, and ScanPage returns the one it dropped.
    host.queue = PendingQueue(PendingBound{4, 1000});
    host.options = optionsFor(AnyDistance, false, false);
    host.queue.putAtHead("http://h/old.htm", 0, "http://h");
    EXPECT_EQ(ScanPage(host,
                       "<a href=1.htm></a><a href=2.htm></a><a href=3.htm></a><a href=4.htm></a>",
                       0, kBase),
              1u);
    EXPECT_EQ(host.queue.urls(),
              (std::vector<std::string>{"http://h/d/1.htm", "http://h/d/2.htm", "http://h/d/3.htm",
                                        "http://h/old.htm"}));
    // Now full: a further page queues nothing.
    EXPECT_EQ(ScanPage(host, "<img src=5.gif>", 0, kBase), 1u);
    // The queue stays at 4 after it refused the picture.
    EXPECT_EQ(host.queue.size(), 4u);
}
