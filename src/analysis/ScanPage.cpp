#include "analysis/ScanPage.h"

#include "analysis/UrlText.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vornak::analysis {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// Whether `token` (upper case) begins at `pos`, letters compared in upper case.
bool tokenAt(std::string_view text, std::size_t pos, std::string_view token) {
    if (pos > text.size() || text.size() - pos < token.size()) return false;
    for (std::size_t k = 0; k < token.size(); ++k)
        if (UpperAscii(text[pos + k]) != token[k]) return false;
    return true;
}

// IsBlank, kept inline here because the tag search asks it for every tag.
bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

enum class TagKind { None, Image, Anchor, Frame, Area };

// Which of "<IMG", "<A", "<FRAME", "<AREA" begins at `i` followed by a blank. A name that
// matches there is also the first of "<IMG", "<FRAME", "<AREA", "<A" the text starts with,
// so this decides the tag's kind as well.
TagKind tagKindAt(std::string_view text, std::size_t i) {
    const auto blankAt = [&](std::size_t k) { return k < text.size() && blank(text[k]); };
    if (i + 2 >= text.size() || text[i] != '<') return TagKind::None;
    switch (UpperAscii(text[i + 1])) {
    case 'I':
        return tokenAt(text, i, "<IMG") && blankAt(i + 4) ? TagKind::Image : TagKind::None;
    case 'F':
        return tokenAt(text, i, "<FRAME") && blankAt(i + 6) ? TagKind::Frame : TagKind::None;
    case 'A':
        if (blankAt(i + 2)) return TagKind::Anchor;
        return tokenAt(text, i, "<AREA") && blankAt(i + 5) ? TagKind::Area : TagKind::None;
    default:
        return TagKind::None;
    }
}

// Fixed log lines, built once rather than for every malformed tag.
const std::string kMalformedImage = "Error:  malformed <IMG SRC=\"...\">";
const std::string kMalformedAnchor = "Error:  malformed <A HREF=\"...\">";
const std::string kFrameMissingSrc = "Error:  malformed <FRAME SRC=\"...\">, missing SRC";
const std::string kFrameMissingEquals = "Error:  malformed <FRAME SRC=\"...\">, missing =";
const std::string kAreaMissingHref = "Error:  malformed <AREA HREF=\"...\">, missing HREF";
const std::string kAreaMissingEquals = "Error:  malformed <AREA HREF=\"...\">, missing =";

// The scan reads the page forward once, but its attribute searches run over the rest of the
// page: on a page of many tags that lack "SRC", every tag would search to the end again.
// Each search site therefore remembers its last answer: "the next occurrence at or after
// `from` is `found`" (or there is none). A later query inside [from, found] reuses it, a query
// slightly behind `from` only reads the gap, so every character is read a bounded number of
// times per site and the whole scan stays linear in the page size.
template <typename MatchAt> class NextOccurrence {
  public:
    NextOccurrence(std::string_view text, MatchAt matchAt, char first, bool foldCase)
        : m_text(text), m_matchAt(matchAt), m_first(first), m_foldCase(foldCase) {}

    std::size_t find(std::size_t from) {
        if (m_valid && from >= m_from && (m_found == kNone || from <= m_found)) return m_found;
        if (m_valid && from < m_from) {
            const std::size_t hit = scan(from, m_from);
            m_from = from;
            if (hit != kNone) m_found = hit;
            return m_found;
        }
        m_valid = true;
        m_from = from;
        m_found = scan(from, m_text.size());
        return m_found;
    }

  private:
    // First match starting in [from, end), or kNone.
    std::size_t scan(std::size_t from, std::size_t end) const {
        const char* data = m_text.data();
        std::size_t i = from;
        while (i < end) {
            i = nextCandidate(data, i, end);
            if (i == kNone) return kNone;
            if (m_matchAt(i)) return i;
            ++i;
        }
        return kNone;
    }

    // Next position in [i, end) holding the first character (either case for a letter).
    std::size_t nextCandidate(const char* data, std::size_t i, std::size_t end) const {
        if (m_foldCase) {
            // Eight bytes at a time: clearing bit 5 folds the letter's cases together, then
            // the classic zero-byte test finds a byte equal to the upper-case letter.
            constexpr std::uint64_t kOnes = 0x0101010101010101ull;
            constexpr std::uint64_t kHigh = 0x8080808080808080ull;
            const std::uint64_t pattern = kOnes * static_cast<unsigned char>(m_first);
            for (; i + 8 <= end; i += 8) {
                std::uint64_t word;
                std::memcpy(&word, data + i, 8);
                const std::uint64_t diff = (word & ~(kOnes * 0x20)) ^ pattern;
                if (((diff - kOnes) & ~diff & kHigh) != 0)
                    break; // a candidate lies in these eight bytes
            }
            for (; i < end; ++i)
                if ((data[i] & ~0x20) == m_first) return i;
            return kNone;
        }
        // Candidates are usually near: look at a few bytes before handing over to memchr.
        for (const std::size_t near = std::min(end, i + 16); i < near; ++i)
            if (data[i] == m_first) return i;
        if (i >= end) return kNone;
        const void* hit = std::memchr(data + i, m_first, end - i);
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - data) : kNone;
    }

    std::string_view m_text;
    MatchAt m_matchAt;
    char m_first;
    bool m_foldCase;
    bool m_valid = false;
    std::size_t m_from = 0;
    std::size_t m_found = kNone;
};

// The same memory for a run of blanks: every start inside [from, end] ends at `end`.
class BlankRun {
  public:
    explicit BlankRun(std::string_view text) : m_text(text) {}

    std::size_t skip(std::size_t from) {
        if (m_valid && from >= m_from && from <= m_end) return m_end;
        std::size_t pos = from;
        while (pos < m_text.size() && IsBlank(m_text[pos])) {
            if (m_valid && pos == m_from) {
                m_from = from;
                return m_end;
            }
            ++pos;
        }
        m_valid = true;
        m_from = from;
        m_end = pos;
        return pos;
    }

  private:
    std::string_view m_text;
    bool m_valid = false;
    std::size_t m_from = 0;
    std::size_t m_end = 0;
};

// The extension from the last period, empty when a colon or backslash follows that period.
std::string_view ExtensionOf(std::string_view url) {
    const std::size_t dot = url.rfind('.');
    if (dot == kNone) return {};
    const std::string_view ext = url.substr(dot);
    if (ext.find(':') != kNone || ext.find('\\') != kNone) return {};
    return ext;
}

bool IsJpegExtension(std::string_view url) {
    const std::string_view ext = ExtensionOf(url);
    return (ext.size() == 4 && StartsWith(ext, ".JPG")) ||
           (ext.size() == 5 && StartsWith(ext, ".JPEG"));
}

// Extensions of files that are never pages: a thorough reading does not fetch such a link
// only to find it is no page.
bool IsNeverPageName(std::string_view url) {
    static constexpr std::string_view kNeverPages[] = {
        ".pdf",  ".zip", ".txt", ".doc", ".exe",   ".mp3", ".wav", ".ps",   ".rtf", ".gz",
        ".tgz",  ".tar", ".rar", ".arj", ".lzh",   ".z",   ".hqx", ".sit",  ".bin", ".xls",
        ".ppt",  ".mov", ".qt",  ".ram", ".ra",    ".rm",  ".mid", ".midi", ".au",  ".aif",
        ".aiff", ".png", ".bmp", ".tif", ".tiff",  ".ico", ".swf", ".wmv",  ".wma", ".asf",
        ".iso",  ".msi", ".css", ".js",  ".class", ".jar", ".dmg", ".7z",   ".bz2", ".eps"};
    const std::string_view path = url.substr(0, std::min(url.find_first_of("?#"), url.size()));
    const std::size_t dot = path.rfind('.');
    if (dot == kNone || path.find('/', dot) != kNone) return false;
    const std::string_view ext = path.substr(dot);
    for (std::string_view never : kNeverPages)
        if (ext.size() == never.size() && StartsWith(ext, never)) return true;
    return false;
}

// How the first picture inside an anchor was decided.
enum class Clickable {
    Undecided,  // its URL is empty and nothing was logged: the anchor body goes on
    Decided,    // recorded, or skipped with a log line
    ExtraLevel, // the anchor's link was recorded for the extra level instead
};

// What both readings do with a link once they have its text: resolve it against the page,
// judge it by the click-distance options, record it among the page's links and log. The
// page's links go to the head of the queue together when the reading is through.
class LinkJudge {
  public:
    LinkJudge(ScanHost& host, int clickNumber, const std::string& pageBase, bool thorough)
        : m_host(host), m_click(clickNumber), m_base(pageBase), m_thorough(thorough),
          m_secureSites(host.scanOptions().secureSites), m_links(host.pendingQueue(), pageBase) {}

    int click() const { return m_click; }
    ScanHost& host() { return m_host; }

    // When the reading is through: the page's links go ahead of every older entry, at most
    // `most` of them in one call; true once all are in.
    bool putLinksInQueue(std::size_t most) {
        return m_host.pendingQueue().putAtHead(m_links, most);
    }
    std::size_t dropped() const { return m_links.dropped(); }

    // The value resolved against the page base; empty when it is not to be followed.
    std::string resolve(const std::string& value) {
        std::string url = ResolveLink(m_base, value, m_secureSites);
        if (url.empty() && IsLinkTooLong(m_base, value, m_secureSites))
            m_host.LogLine("Skipping link longer than " + std::to_string(kMaxUrlChars) +
                           " characters:  " + value.substr(0, 100) + "...");
        return url;
    }

    void record(std::string url, int click) { m_links.add(std::move(url), click); }

    // A picture shown on the page.
    void inlineImage(const std::string& url) {
        if (url.empty()) return;
        if (const auto refused =
                m_host.scanOptions().clickDistance().refuseShown(m_click, url, "(a)"))
            m_host.LogLine(*refused);
        else
            record(url, m_click);
    }

    // An anchor's link (not empty, click number not negative).
    void anchorLink(const std::string& link) {
        const ScanOptions options = m_host.scanOptions();
        const bool media = IsMediaName(link);
        if (IsAviName(link) && !options.avi)
            m_host.LogLine("Skipping AVI:  " + link);
        else if (IsMpegName(link) && !options.mpg)
            m_host.LogLine("Skipping MPEG:  " + link);
        else if (const auto refused =
                     media ? options.clickDistance().refuseLinked(m_click + 1, link, "(b)")
                           : std::nullopt)
            m_host.LogLine(*refused);
        else if (!media && refusedAsNoPage(link))
            return;
        else
            record(link, m_click);
    }

    // A frame source or an image-map area.
    void sourceLink(const std::string& url, const char* found) {
        if (url.empty() || m_click < 0) return;
        if (!IsMediaName(url) && refusedAsNoPage(url)) return;
        record(url, m_click);
        m_host.LogLine(found + url);
    }

    // The first picture inside an anchor to `link` (or, with `extraAllowed` false, a further
    // picture of that same IMG).
    Clickable clickableImage(const std::string& link, const std::string& image, bool extraAllowed) {
        const ScanOptions options = m_host.scanOptions();
        if (extraAllowed && options.extraLevel && IsJpegExtension(image) && !link.empty() &&
            SameHost(image, link) && m_click >= 0) {
            m_host.LogLine("Accepting link to extra depth " + link +
                           " (is clickable JPG linked to onsite HTML)");
            record(link, kExtraLevelClick);
            return Clickable::ExtraLevel;
        }
        if (options.thumbnails) {
            m_host.LogLine("Skipping image " + image + " (clickable)");
            return Clickable::Decided;
        }
        if (image.empty()) return Clickable::Undecided;
        if (const auto refused = options.clickDistance().refuseShown(m_click, image, "(c)"))
            m_host.LogLine(*refused);
        else
            record(image, m_click);
        return Clickable::Decided;
    }

  private:
    bool refusedAsNoPage(const std::string& url) {
        if (!m_thorough || !IsNeverPageName(url)) return false;
        m_host.LogLine("Skipping link to a file that is not a page:  " + url);
        return true;
    }

    ScanHost& m_host;
    int m_click;
    const std::string& m_base;
    bool m_thorough;
    bool m_secureSites; // https links are followed
    PageLinks m_links;
};

class Scanner {
  public:
    Scanner(ScanHost& host, std::string_view text, int clickNumber, const std::string& pageBase)
        : m_host(host), m_judge(host, clickNumber, pageBase, false), m_text(text),
          m_click(clickNumber), m_tags(text, TagAt{text, &m_tagKind}, '<', false),
          m_src(text, TokenAt{text, "SRC"}, 'S', true),
          m_href(text, TokenAt{text, "HREF"}, 'H', true),
          m_eqAfterSrc(text, TokenAt{text, "="}, '=', false),
          m_eqAfterHref(text, TokenAt{text, "="}, '=', false), m_blanksAfterSrc(text),
          m_blanksAfterHref(text), m_blanksAfterSrcEq(text), m_blanksAfterHrefEq(text) {}

    std::size_t position() const { return m_pos; }
    LinkJudge& judge() { return m_judge; }

    // Reads on until the position passes `limit`; true once the text is read to its end.
    bool run(std::size_t limit) {
        for (;;) {
            if (m_anchorLink && !anchorBody(limit)) return false;
            if (m_pos >= limit && m_pos < m_text.size()) return false;
            const std::size_t tag = m_tags.find(m_pos);
            if (tag == kNone) return true;
            m_pos = tag;
            const TagKind kind = m_tagKind;
            if (kind == TagKind::Image)
                inlineImage();
            else if (kind == TagKind::Frame)
                sourceLink(m_src, m_eqAfterSrc, 3, kFrameMissingSrc, kFrameMissingEquals,
                           "Found frame link:  ");
            else if (kind == TagKind::Area)
                sourceLink(m_href, m_eqAfterHref, 4, kAreaMissingHref, kAreaMissingEquals,
                           "Found imagemap <AREA> link:  ");
            else
                anchor();
        }
    }

  private:
    // Remembers the kind of the last tag it matched, which is the tag the finder reports.
    struct TagAt {
        std::string_view text;
        TagKind* kind;
        bool operator()(std::size_t i) const {
            const TagKind found = tagKindAt(text, i);
            if (found != TagKind::None) *kind = found;
            return found != TagKind::None;
        }
    };
    struct TokenAt {
        std::string_view text;
        std::string_view token;
        bool operator()(std::size_t i) const { return tokenAt(text, i, token); }
    };
    using TagFinder = NextOccurrence<TagAt>;
    using TokenFinder = NextOccurrence<TokenAt>;

    // The tag name (of `nameLength` characters) begins at m_pos; then the attribute name
    // anywhere further on, then "=" anywhere after that, each followed by optional blanks.
    // Returns the position reached, or kNone when the text ends first or right there.
    std::size_t findSequence(std::size_t nameLength, bool source) {
        TokenFinder& attribute = source ? m_src : m_href;
        TokenFinder& equals = source ? m_eqAfterSrc : m_eqAfterHref;
        BlankRun& blanksAfterAttribute = source ? m_blanksAfterSrc : m_blanksAfterHref;
        BlankRun& blanksAfterEquals = source ? m_blanksAfterSrcEq : m_blanksAfterHrefEq;

        const std::size_t afterName = SkipBlanks(m_text, m_pos + nameLength);
        const std::size_t at = attribute.find(afterName);
        if (at == kNone) return kNone;
        const std::size_t eq = equals.find(blanksAfterAttribute.skip(at + (source ? 3 : 4)));
        if (eq == kNone) return kNone;
        const std::size_t reached = blanksAfterEquals.skip(eq + 1);
        return reached >= m_text.size() ? kNone : reached;
    }

    // Reads the attribute value at `pos` and resolves it against the page base; the position
    // is left just after the value.
    std::string readValue(std::size_t pos) {
        pos = SkipBlanksAndQuotes(m_text, pos);
        const std::string value = ReadAttributeValue(m_text, pos);
        m_pos = pos;
        return m_judge.resolve(value);
    }

    void malformed(const std::string& line) {
        ++m_pos;
        m_host.LogLine(line);
    }

    void inlineImage() {
        const std::size_t reached = findSequence(4, true);
        if (reached == kNone) return malformed(kMalformedImage);
        m_judge.inlineImage(readValue(reached));
    }

    // Frames and image-map areas: attribute anywhere further on, then "=" after it.
    void sourceLink(TokenFinder& attribute, TokenFinder& equals, std::size_t attributeLength,
                    const std::string& missingAttribute, const std::string& missingEquals,
                    const char* found) {
        const std::size_t at = attribute.find(m_pos);
        if (at == kNone) return malformed(missingAttribute);
        // "=" is no blank, so searching from after the blanks finds the same "=" and lets
        // the inline and anchor searches share this memory.
        BlankRun& blanks = (&attribute == &m_src) ? m_blanksAfterSrc : m_blanksAfterHref;
        const std::size_t eq = equals.find(blanks.skip(at + attributeLength));
        if (eq == kNone) return malformed(missingEquals);
        m_judge.sourceLink(readValue(eq + 1), found);
    }

    void anchor() {
        const std::size_t reached = findSequence(2, false);
        if (reached == kNone) return malformed(kMalformedAnchor);
        std::string link = readValue(reached);
        if (!link.empty() && m_click >= 0) m_judge.anchorLink(link);
        m_anchorLink = std::move(link); // the anchor body comes next
    }

    // Up to "</a>" (left in place) or the end of the text; the first image met is clickable.
    // False when it stopped at `limit` before its end: the next run goes on with it.
    bool anchorBody(std::size_t limit) {
        const char* data = m_text.data();
        const std::string& link = *m_anchorLink;
        while (m_pos < m_text.size()) {
            if (m_pos >= limit) return false;
            const void* hit = std::memchr(data + m_pos, '<', m_text.size() - m_pos);
            if (hit == nullptr) {
                m_pos = m_text.size();
                break;
            }
            m_pos = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
            const std::string_view rest = m_text.substr(m_pos);
            if (StartsWith(rest, "</a>")) break;
            if (StartsWith(rest, "<IMG")) {
                if (clickableImage(link)) break;
            } else {
                ++m_pos;
            }
        }
        m_anchorLink.reset();
        return true;
    }

    // Returns whether the anchor body ends here.
    bool clickableImage(const std::string& link) {
        const std::size_t reached = findSequence(4, true);
        if (reached == kNone) {
            malformed(kMalformedImage);
            return false;
        }
        const std::string image = readValue(reached);
        if (m_judge.clickableImage(link, image, true) != Clickable::Undecided) return true;
        ++m_pos;
        return false;
    }

    ScanHost& m_host;
    LinkJudge m_judge;
    std::string_view m_text;
    int m_click;
    std::size_t m_pos = 0;
    TagKind m_tagKind = TagKind::None;
    std::optional<std::string> m_anchorLink; // the link of the anchor whose body is being read
    TagFinder m_tags;
    TokenFinder m_src;
    TokenFinder m_href;
    TokenFinder m_eqAfterSrc;
    TokenFinder m_eqAfterHref;
    BlankRun m_blanksAfterSrc;
    BlankRun m_blanksAfterHref;
    BlankRun m_blanksAfterSrcEq;
    BlankRun m_blanksAfterHrefEq;
};

// The thorough reading: every tag is read as a browser reads it, its attributes inside the
// tag only, so a tag without the attribute wanted takes nothing from later tags. One forward
// pass: every step moves the position past what it has read (a tag, a comment, a "<" that
// starts no tag of interest), so the reading is linear in the page's size.
class ThoroughScanner {
  public:
    ThoroughScanner(ScanHost& host, std::string_view text, int clickNumber,
                    const std::string& pageBase)
        : m_host(host), m_judge(host, clickNumber, pageBase, true), m_text(text),
          m_click(clickNumber) {}

    std::size_t position() const { return m_pos; }
    LinkJudge& judge() { return m_judge; }

    // Reads on until the position passes `limit`; true once the text is read to its end.
    bool run(std::size_t limit) {
        const char* data = m_text.data();
        while (m_pos < m_text.size()) {
            if (m_pos >= limit) return false;
            const void* hit = std::memchr(data + m_pos, '<', m_text.size() - m_pos);
            if (hit == nullptr) {
                m_pos = m_text.size();
                break;
            }
            m_pos = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
            readMarkup();
        }
        return true;
    }

  private:
    enum class Kind { Other, Image, Anchor, Frame, Area, Background };

    // What a tag says, read inside the tag. An attribute named twice counts the first time.
    struct Tag {
        Kind kind = Kind::Other;
        std::optional<std::string> src, href, background, srcset, dataSrc, dataOriginal;
        bool srcWithoutValue = false;
        bool hrefWithoutValue = false;
    };

    // At a "<": a comment, an anchor's end, a tag of interest, or nothing.
    void readMarkup() {
        const std::string_view rest = m_text.substr(m_pos);
        if (StartsWith(rest, "<!--")) {
            // Nothing in a comment is on the page; an unclosed comment runs to the end.
            const std::size_t end = m_text.find("-->", m_pos + 4);
            m_pos = end == kNone ? m_text.size() : end + 3;
            return;
        }
        if (StartsWith(rest, "</A") && (rest.size() == 3 || rest[3] == '>' || blank(rest[3]))) {
            m_anchor.reset();
            m_pos += 3;
            return;
        }
        std::size_t end = m_pos + 1;
        while (end < m_text.size() && isNameChar(m_text[end]))
            ++end;
        const std::string_view name = m_text.substr(m_pos + 1, end - m_pos - 1);
        if (const std::string_view close = rawTextEnd(name); !close.empty()) {
            // A script's or style sheet's text is program text, not markup: what looks like a
            // tag in it ('<a href="' + href + '">') is no link. It runs to its end tag, or to
            // the end of the text when that never comes.
            Tag ignored;
            m_pos = skipTo(close, readAttributes(end, ignored));
            return;
        }
        const Kind kind = kindOf(name);
        if (kind == Kind::Other) {
            ++m_pos;
            return;
        }
        Tag tag;
        tag.kind = kind;
        m_pos = readAttributes(end, tag);
        handle(tag);
    }

    // The end tag that closes an element whose content is raw text ("</SCRIPT", "</STYLE"),
    // or nothing for any other element.
    static std::string_view rawTextEnd(std::string_view name) {
        const auto is = [name](std::string_view wanted) {
            return name.size() == wanted.size() && StartsWith(name, wanted);
        };
        if (is("SCRIPT")) return "</SCRIPT";
        if (is("STYLE")) return "</STYLE";
        return {};
    }

    // The position of the next `token` (upper case, compared in upper case) at or after
    // `from`, or the end of the text.
    std::size_t skipTo(std::string_view token, std::size_t from) const {
        const char* data = m_text.data();
        while (from < m_text.size()) {
            const void* hit = std::memchr(data + from, '<', m_text.size() - from);
            if (hit == nullptr) break;
            from = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
            if (tokenAt(m_text, from, token)) return from;
            ++from;
        }
        return m_text.size();
    }

    static bool isNameChar(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    }

    static Kind kindOf(std::string_view name) {
        const auto is = [name](std::string_view wanted) {
            return name.size() == wanted.size() && StartsWith(name, wanted);
        };
        if (is("IMG")) return Kind::Image;
        if (is("A")) return Kind::Anchor;
        if (is("FRAME")) return Kind::Frame;
        if (is("AREA")) return Kind::Area;
        if (is("BODY") || is("TABLE") || is("TR") || is("TD") || is("TH")) return Kind::Background;
        return Kind::Other;
    }

    // Reads the attributes from `pos` to the tag's ">" (outside quotes) or the end of the
    // text; returns the position after the tag.
    std::size_t readAttributes(std::size_t pos, Tag& tag) {
        const std::size_t size = m_text.size();
        for (;;) {
            while (pos < size && (blank(m_text[pos]) || m_text[pos] == '/'))
                ++pos;
            if (pos >= size) return size;
            if (m_text[pos] == '>') return pos + 1;
            const std::size_t nameStart = pos;
            while (pos < size && !blank(m_text[pos]) && m_text[pos] != '=' && m_text[pos] != '>')
                ++pos;
            const std::string_view name = m_text.substr(nameStart, pos - nameStart);
            const std::size_t afterName = pos;
            pos = SkipBlanks(m_text, pos);
            if (pos >= size || m_text[pos] != '=') {
                noteWithoutValue(tag, name);
                pos = afterName;
                continue;
            }
            pos = SkipBlanks(m_text, pos + 1);
            std::string_view value;
            if (pos < size && (m_text[pos] == '"' || m_text[pos] == '\'')) {
                // A quoted value keeps its blanks and ends at its own closing quote, even with
                // the next attribute right behind it.
                const std::size_t close = m_text.find(m_text[pos], pos + 1);
                const std::size_t valueEnd = close == kNone ? size : close;
                value = m_text.substr(pos + 1, valueEnd - pos - 1);
                pos = close == kNone ? size : close + 1;
            } else {
                const std::size_t valueStart = pos;
                while (pos < size && !blank(m_text[pos]) && m_text[pos] != '>')
                    ++pos;
                value = m_text.substr(valueStart, pos - valueStart);
            }
            note(tag, name, value);
        }
    }

    static void noteWithoutValue(Tag& tag, std::string_view name) {
        if (name.size() == 3 && StartsWith(name, "SRC"))
            tag.srcWithoutValue = true;
        else if (name.size() == 4 && StartsWith(name, "HREF"))
            tag.hrefWithoutValue = true;
    }

    static void note(Tag& tag, std::string_view name, std::string_view value) {
        const auto keep = [&](std::string_view wanted, std::optional<std::string>& slot) {
            if (slot || name.size() != wanted.size() || !StartsWith(name, wanted)) return false;
            slot = cleanValue(value);
            return true;
        };
        keep("SRC", tag.src) || keep("HREF", tag.href) || keep("BACKGROUND", tag.background) ||
            keep("SRCSET", tag.srcset) || keep("DATA-SRC", tag.dataSrc) ||
            keep("DATA-ORIGINAL", tag.dataOriginal);
    }

    // A browser drops line breaks and tabs from a URL and the blanks around it.
    static std::string cleanValue(std::string_view value) {
        std::string clean;
        clean.reserve(std::min<std::size_t>(value.size(), kMaxUrlChars + 1));
        for (char c : value) {
            if (c == '\n' || c == '\r' || c == '\t') continue;
            clean += c;
            if (clean.size() > 4 * kMaxUrlChars) break; // far too long to be followed in any case
        }
        const std::size_t first = clean.find_first_not_of(' ');
        if (first == std::string::npos) return {};
        return clean.substr(first, clean.find_last_not_of(' ') - first + 1);
    }

    // The candidate with the largest width or density of a srcset ("a.jpg 1x, b.jpg 2x").
    static std::string largestCandidate(const std::string& srcset) {
        std::string best;
        double bestSize = -1;
        std::size_t pos = 0;
        while (pos < srcset.size()) {
            while (pos < srcset.size() && (blank(srcset[pos]) || srcset[pos] == ','))
                ++pos;
            const std::size_t urlStart = pos;
            while (pos < srcset.size() && !blank(srcset[pos]))
                ++pos;
            std::string url = srcset.substr(urlStart, pos - urlStart);
            double size = 1;
            if (!url.empty() && url.back() == ',') {
                while (!url.empty() && url.back() == ',')
                    url.pop_back();
            } else {
                const std::size_t comma = std::min(srcset.find(',', pos), srcset.size());
                size = descriptorSize(std::string_view(srcset).substr(pos, comma - pos));
                pos = comma;
            }
            if (!url.empty() && size > bestSize) {
                best = url;
                bestSize = size;
            }
        }
        return best;
    }

    // "640w" or "2x" (1x when absent or unreadable).
    static double descriptorSize(std::string_view descriptor) {
        const std::size_t start = descriptor.find_first_not_of(" \t\n\r");
        if (start == kNone) return 1;
        double value = 0;
        bool digits = false;
        std::size_t i = start;
        for (; i < descriptor.size() && descriptor[i] >= '0' && descriptor[i] <= '9'; ++i) {
            value = value * 10 + (descriptor[i] - '0');
            digits = true;
        }
        return digits ? value : 1;
    }

    void handle(const Tag& tag) {
        switch (tag.kind) {
        case Kind::Image:
            return image(tag);
        case Kind::Anchor:
            return anchor(tag);
        case Kind::Frame:
            return source(tag.src, tag.srcWithoutValue, kFrameMissingSrc, kFrameMissingEquals,
                          "Found frame link:  ");
        case Kind::Area:
            return source(tag.href, tag.hrefWithoutValue, kAreaMissingHref, kAreaMissingEquals,
                          "Found imagemap <AREA> link:  ");
        case Kind::Background:
            if (tag.background) m_judge.inlineImage(m_judge.resolve(*tag.background));
            return;
        case Kind::Other:
            return;
        }
    }

    // The pictures an IMG names, in order and each once: its source, the largest of its
    // srcset, and the sources of pages that load their pictures late.
    std::vector<std::string> picturesOf(const Tag& tag) {
        std::vector<std::string> urls;
        const auto add = [&](const std::string& value) {
            std::string url = m_judge.resolve(value);
            if (!url.empty() && std::find(urls.begin(), urls.end(), url) == urls.end())
                urls.push_back(std::move(url));
        };
        if (tag.src) add(*tag.src);
        if (tag.srcset) add(largestCandidate(*tag.srcset));
        if (tag.dataSrc) add(*tag.dataSrc);
        if (tag.dataOriginal) add(*tag.dataOriginal);
        return urls;
    }

    void image(const Tag& tag) {
        if (!tag.src && !tag.srcset && !tag.dataSrc && !tag.dataOriginal) {
            // No source at all (a spacer): it takes nothing from later tags, and an anchor
            // around it stays open for its next picture.
            m_host.LogLine(kMalformedImage);
            return;
        }
        const std::vector<std::string> urls = picturesOf(tag);
        if (!m_anchor) {
            for (const std::string& url : urls)
                m_judge.inlineImage(url);
            return;
        }
        // The first picture of an anchor is its clickable one.
        const std::string link = *m_anchor;
        if (urls.empty()) {
            // A source that is not followed (a mail link): decided as the plain reading does.
            if (m_judge.clickableImage(link, {}, true) != Clickable::Undecided) m_anchor.reset();
            return;
        }
        m_anchor.reset();
        if (m_judge.clickableImage(link, urls[0], true) == Clickable::ExtraLevel)
            return; // the link, taken to the extra level, stands for all its pictures
        for (std::size_t k = 1; k < urls.size(); ++k)
            m_judge.clickableImage(link, urls[k], false);
    }

    void anchor(const Tag& tag) {
        m_anchor.reset();      // an anchor left open ends where the next begins
        if (!tag.href) return; // a named anchor: no link, and the pictures after it are on the page
        const std::string link = m_judge.resolve(*tag.href);
        if (!link.empty() && m_click >= 0) m_judge.anchorLink(link);
        m_anchor = link;
    }

    void source(const std::optional<std::string>& value, bool withoutValue,
                const std::string& missingAttribute, const std::string& missingEquals,
                const char* found) {
        if (!value) {
            m_host.LogLine(withoutValue ? missingEquals : missingAttribute);
            return;
        }
        m_judge.sourceLink(m_judge.resolve(*value), found);
    }

    ScanHost& m_host;
    LinkJudge m_judge;
    std::string_view m_text;
    int m_click;
    std::size_t m_pos = 0;
    std::optional<std::string> m_anchor; // the link of the anchor whose body we are in
};

} // namespace

// The page and its base are the reading's own, so the host may change its strings while it
// logs; both scanners keep views of them.
struct PageScan::Reading {
    Reading(ScanHost& host, std::string pageText, int clickNumber, std::string pageBase)
        : text(std::move(pageText)), base(std::move(pageBase)) {
        if (host.scanOptions().thorough)
            thorough.emplace(host, text, clickNumber, base);
        else
            plain.emplace(host, text, clickNumber, base);
    }
    std::size_t position() const { return plain ? plain->position() : thorough->position(); }
    bool run(std::size_t limit) { return plain ? plain->run(limit) : thorough->run(limit); }
    LinkJudge& judge() { return plain ? plain->judge() : thorough->judge(); }

    const std::string text;
    const std::string base;
    std::optional<Scanner> plain;
    std::optional<ThoroughScanner> thorough;
};

PageScan::PageScan(ScanHost& host, std::string page, int clickNumber, std::string pageBase)
    : m_reading(
          std::make_unique<Reading>(host, std::move(page), clickNumber, std::move(pageBase))) {}

PageScan::~PageScan() = default;

bool PageScan::readOn(std::size_t bytes) {
    if (!m_reading) return true;
    if (!m_read) {
        const std::size_t from = m_reading->position();
        const std::size_t limit = bytes > kNone - from ? kNone : from + bytes;
        if (!m_reading->run(limit)) return false;
        m_read = true;
    }
    // A link stands for some ten bytes of page at the least: a slice moves as many links as
    // it would have read.
    if (!m_reading->judge().putLinksInQueue(std::max<std::size_t>(bytes / 4, 1))) return false;
    m_dropped = m_reading->judge().dropped();
    m_reading.reset(); // the copy of the page goes at once
    return true;
}

std::size_t ScanPage(ScanHost& host, const std::string& page, int clickNumber,
                     const std::string& pageBase) {
    PageScan scan(host, page, clickNumber, pageBase);
    scan.readOn(kNone);
    return scan.dropped();
}

} // namespace vornak::analysis
