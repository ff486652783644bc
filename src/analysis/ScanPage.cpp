#include "analysis/ScanPage.h"

#include "analysis/UrlText.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace vornak::analysis {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether `token` (upper case) begins at `pos`, letters compared in upper case.
bool tokenAt(std::string_view text, std::size_t pos, std::string_view token) {
    if (pos > text.size() || text.size() - pos < token.size())
        return false;
    for (std::size_t k = 0; k < token.size(); ++k)
        if (upper(text[pos + k]) != token[k])
            return false;
    return true;
}

// IsBlank, kept inline here because the tag search asks it for every tag.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

enum class TagKind { None, Image, Anchor, Frame, Area };

// Which of "<IMG", "<A", "<FRAME", "<AREA" begins at `i` followed by a blank. A name that
// matches there is also the first of "<IMG", "<FRAME", "<AREA", "<A" the text starts with,
// so this decides the tag's kind as well.
TagKind tagKindAt(std::string_view text, std::size_t i) {
    const auto blankAt = [&](std::size_t k) { return k < text.size() && blank(text[k]); };
    if (i + 2 >= text.size() || text[i] != '<')
        return TagKind::None;
    switch (upper(text[i + 1])) {
    case 'I': return tokenAt(text, i, "<IMG") && blankAt(i + 4) ? TagKind::Image : TagKind::None;
    case 'F': return tokenAt(text, i, "<FRAME") && blankAt(i + 6) ? TagKind::Frame : TagKind::None;
    case 'A':
        if (blankAt(i + 2))
            return TagKind::Anchor;
        return tokenAt(text, i, "<AREA") && blankAt(i + 5) ? TagKind::Area : TagKind::None;
    default: return TagKind::None;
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
        if (m_valid && from >= m_from && (m_found == kNone || from <= m_found))
            return m_found;
        if (m_valid && from < m_from) {
            const std::size_t hit = scan(from, m_from);
            m_from = from;
            if (hit != kNone)
                m_found = hit;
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
            if (i == kNone)
                return kNone;
            if (m_matchAt(i))
                return i;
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
                if ((data[i] & ~0x20) == m_first)
                    return i;
            return kNone;
        }
        // Candidates are usually near: look at a few bytes before handing over to memchr.
        for (const std::size_t near = std::min(end, i + 16); i < near; ++i)
            if (data[i] == m_first)
                return i;
        if (i >= end)
            return kNone;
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
        if (m_valid && from >= m_from && from <= m_end)
            return m_end;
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
    if (dot == kNone)
        return {};
    const std::string_view ext = url.substr(dot);
    if (ext.find(':') != kNone || ext.find('\\') != kNone)
        return {};
    return ext;
}

bool IsJpegExtension(std::string_view url) {
    const std::string_view ext = ExtensionOf(url);
    return (ext.size() == 4 && StartsWith(ext, ".JPG")) ||
           (ext.size() == 5 && StartsWith(ext, ".JPEG"));
}

class Scanner {
public:
    Scanner(ScanHost& host, std::string_view text, int clickNumber, const std::string& pageBase)
        : m_host(host), m_text(text), m_click(clickNumber), m_clickText(std::to_string(clickNumber)),
          m_base(pageBase), m_tags(text, TagAt{text, &m_tagKind}, '<', false),
          m_src(text, TokenAt{text, "SRC"}, 'S', true),
          m_href(text, TokenAt{text, "HREF"}, 'H', true),
          m_eqAfterSrc(text, TokenAt{text, "="}, '=', false),
          m_eqAfterHref(text, TokenAt{text, "="}, '=', false), m_blanksAfterSrc(text),
          m_blanksAfterHref(text), m_blanksAfterSrcEq(text), m_blanksAfterHrefEq(text) {}

    void run() {
        for (;;) {
            const std::size_t tag = m_tags.find(m_pos);
            if (tag == kNone)
                return;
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
            if (found != TagKind::None)
                *kind = found;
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
        if (at == kNone)
            return kNone;
        const std::size_t eq = equals.find(blanksAfterAttribute.skip(at + (source ? 3 : 4)));
        if (eq == kNone)
            return kNone;
        const std::size_t reached = blanksAfterEquals.skip(eq + 1);
        return reached >= m_text.size() ? kNone : reached;
    }

    // Reads the attribute value at `pos` and resolves it against the page base; the position
    // is left just after the value.
    std::string readValue(std::size_t pos) {
        pos = SkipBlanksAndQuotes(m_text, pos);
        const std::string value = ReadAttributeValue(m_text, pos);
        m_pos = pos;
        const bool secureSites = m_host.scanOptions().secureSites;
        std::string url = ResolveLink(m_base, value, secureSites);
        if (url.empty() && IsLinkTooLong(m_base, value, secureSites))
            m_host.LogLine("Skipping link longer than " + std::to_string(kMaxUrlChars) +
                           " characters:  " + value.substr(0, 100) + "...");
        return url;
    }

    void record(std::string url, const std::string& clickText) {
        m_host.pendingQueue().insert(m_insertPos, std::move(url), clickText, m_base);
        ++m_insertPos;
    }

    void malformed(const std::string& line) {
        ++m_pos;
        m_host.LogLine(line);
    }

    void inlineImage() {
        const std::size_t reached = findSequence(4, true);
        if (reached == kNone)
            return malformed(kMalformedImage);
        const std::string url = readValue(reached);
        if (url.empty())
            return;
        const ScanOptions options = m_host.scanOptions();
        if (options.onlyOneClickAway && m_click == 0)
            m_host.LogLine("Skipping image that's not one click away:  " + url);
        else if (options.onlyTwoClicksAway && m_click < 2)
            m_host.LogLine("(a) Skipping image that's not two clicks away:  " + url);
        else if (options.onlyThreeClicksAway && m_click < 3)
            m_host.LogLine("Skipping image that's not three clicks away:  " + url);
        else
            record(url, m_clickText);
    }

    // Frames and image-map areas: attribute anywhere further on, then "=" after it.
    void sourceLink(TokenFinder& attribute, TokenFinder& equals, std::size_t attributeLength,
                    const std::string& missingAttribute, const std::string& missingEquals,
                    const char* found) {
        const std::size_t at = attribute.find(m_pos);
        if (at == kNone)
            return malformed(missingAttribute);
        // "=" is no blank, so searching from after the blanks finds the same "=" and lets
        // the inline and anchor searches share this memory.
        BlankRun& blanks = (&attribute == &m_src) ? m_blanksAfterSrc : m_blanksAfterHref;
        const std::size_t eq = equals.find(blanks.skip(at + attributeLength));
        if (eq == kNone)
            return malformed(missingEquals);
        const std::string url = readValue(eq + 1);
        if (url.empty() || m_click < 0)
            return;
        record(url, m_clickText);
        m_host.LogLine(found + url);
    }

    void anchor() {
        const std::size_t reached = findSequence(2, false);
        if (reached == kNone)
            return malformed(kMalformedAnchor);
        const std::string link = readValue(reached);
        if (!link.empty() && m_click >= 0)
            judgeLink(link);
        anchorBody(link);
    }

    void judgeLink(const std::string& link) {
        const ScanOptions options = m_host.scanOptions();
        const bool media = IsMediaName(link);
        if (IsAviName(link) && !options.avi)
            m_host.LogLine("Skipping AVI:  " + link);
        else if (IsMpegName(link) && !options.mpg)
            m_host.LogLine("Skipping MPEG:  " + link);
        else if (media && options.onlyOneClickAway && m_click != 0)
            m_host.LogLine("Skipping image that's not one click away:  " + link);
        else if (media && options.onlyTwoClicksAway && m_click != 1)
            m_host.LogLine("(b) Skipping image that's not two clicks away:  " + link);
        else if (media && options.onlyThreeClicksAway && m_click != 2)
            m_host.LogLine("Skipping image that's not three clicks away:  " + link);
        else
            record(link, m_clickText);
    }

    // Up to "</a>" (left in place) or the end of the text; the first image met is clickable.
    void anchorBody(const std::string& link) {
        const char* data = m_text.data();
        while (m_pos < m_text.size()) {
            const void* hit = std::memchr(data + m_pos, '<', m_text.size() - m_pos);
            if (hit == nullptr) {
                m_pos = m_text.size();
                return;
            }
            m_pos = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
            const std::string_view rest = m_text.substr(m_pos);
            if (StartsWith(rest, "</a>"))
                return;
            if (StartsWith(rest, "<IMG")) {
                if (clickableImage(link))
                    return;
            } else {
                ++m_pos;
            }
        }
    }

    // Returns whether the anchor body ends here.
    bool clickableImage(const std::string& link) {
        const std::size_t reached = findSequence(4, true);
        if (reached == kNone) {
            malformed(kMalformedImage);
            return false;
        }
        const std::string image = readValue(reached);
        const ScanOptions options = m_host.scanOptions();
        if (options.extraLevel && IsJpegExtension(image) && !link.empty() &&
            SameHost(image, link) && m_click >= 0) {
            m_host.LogLine("Accepting link to extra depth " + link +
                           " (is clickable JPG linked to onsite HTML)");
            record(link, "-1");
            return true;
        }
        if (options.thumbnails) {
            m_host.LogLine("Skipping image " + image + " (clickable)");
            return true;
        }
        if (image.empty()) {
            ++m_pos;
            return false;
        }
        if (options.onlyOneClickAway && m_click == 0)
            m_host.LogLine("Skipping image that's not one click away:  " + image);
        else if (options.onlyTwoClicksAway && m_click < 2)
            m_host.LogLine("(c) Skipping image that's not two clicks away:  " + image);
        else if (options.onlyThreeClicksAway && m_click < 3)
            m_host.LogLine("Skipping image that's not three clicks away:  " + image);
        else
            record(image, m_clickText);
        return true;
    }

    ScanHost& m_host;
    std::string_view m_text;
    int m_click;
    std::string m_clickText;
    const std::string& m_base;
    std::size_t m_pos = 0;
    std::size_t m_insertPos = 0;
    TagKind m_tagKind = TagKind::None;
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

} // namespace

void ScanPage(ScanHost& host, const std::string& page, int clickNumber, const std::string& pageBase) {
    // Work on a private copy: the host may change its own strings while it logs or records.
    const std::string text = page;
    const std::string base = pageBase;
    Scanner(host, text, clickNumber, base).run();
}

} // namespace vornak::analysis
