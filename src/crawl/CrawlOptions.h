#pragma once
// The crawl window's option set, as the crawl engine reads it, and the program-wide settings
// the engine reads and writes.
//
// The front end (the crawl window or the headless command) owns the controls. It keeps
// CrawlOptions current on every control change, so the engine, which reads the struct at the
// moment of each decision, sees a box changed during a crawl for every later decision. The
// engine itself writes only the boxes Go rewrites (the URL text and the incoming directory);
// it tells the view when it does (CrawlView::showUrlText, CrawlView::showIncomingDir).
//
// Numbers arrive typed: the front end reads a box's text once, with the readers below
// (setDepthBox, setSizeBox), and the engine only compares.
//
// The settings store sits above the engine, so the engine reaches it only through the small
// CrawlSettings interface below, which the store's owner implements.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vornak::crawl {

// Codes of the depth radio group, as stored in the DepthCheck setting.
enum DepthChoice : int {
    kDepthThisPage = 0,        // radDepth0: just this page
    kDepthOneClick = 1,        // radDepth1: all pages up to one click away
    kDepthUpTo = 2,            // radDepthMore: up to N clicks away (the depth box)
    kDepthOnlyOneClick = -1,   // radOnlyOneClickAway
    kDepthOnlyTwoClicks = -2,  // radOnlyTwoClicksAway
    kDepthOnlyThreeClicks = -3 // radOnlyThreeClicksAway
};

// Text members of the working state (the item being fetched, the file being written) hold at
// most this many characters; longer URLs are refused with a log line, never cut short.
inline constexpr std::size_t kMaxItemChars = 499;

// "Requests at once per site": how many requests a crawl keeps in flight to one site, and so
// how many connections it holds to it. With 1 the crawl asks one thing at a time, each over a
// connection of its own; with more it also asks for what it will need next (FetchAhead.h).
inline constexpr int kMinConnections = 1;
inline constexpr int kMaxConnections = 8;
inline constexpr int kDefaultConnections = 6; // as many as a browser opens to one host

// The depth choice and the depth box ("Up to N clicks away").
struct DepthRule {
    // The checked depth radio button (DepthChoice). A code outside the table behaves as
    // kDepthOneClick, the button that stays checked when no other is selected.
    int choice = kDepthOneClick;
    // The N of "Up to": the last whole number the depth box held. While the box holds none
    // (the user halfway through typing a new one), the last one stays in force.
    int upTo = 2;
    // The box as typed (stored as the Depth setting at Go, and named when Go refuses it) and
    // whether it holds a whole number now. Go refuses "Up to" while it does not.
    std::string boxText = "2";
    bool boxHoldsNumber = true;

    // The maximum page depth: a page is fetched only while its click number is below it.
    int maxPageDepth() const;
    // "Up to" is checked and the box holds no whole number: Go must not start.
    bool refusesGo() const { return choice == kDepthUpTo && !boxHoldsNumber; }
};

// A size box with its check box ("Minimum picture size (Kb)", "Max size").
struct SizeLimit {
    bool checked = false;
    std::optional<std::int64_t> boxBytes; // the box in bytes; nothing when it holds no number

    // The limit in force: nothing when the box is off, empty or not a whole number of Kb.
    std::optional<std::int64_t> bytes() const { return checked ? boxBytes : std::nullopt; }
};

// The N of a depth box text: a whole number >= 0 (blanks around it allowed) whose N + 1 is
// still an int; nothing for any other text.
std::optional<int> parseDepthBox(std::string_view text);
// The depth box now holds `text`: its N when it is a whole number, the last N otherwise.
void setDepthBox(DepthRule& rule, std::string text);

// A size box's text in bytes: a whole number of Kb (blanks around it allowed) whose bytes fit
// in 64 bits; nothing for an empty box or any other text.
std::optional<std::int64_t> parseSizeLimit(std::string_view text);
// The size box now holds `text`.
inline void setSizeBox(SizeLimit& limit, std::string_view text) {
    limit.boxBytes = parseSizeLimit(text);
}

struct CrawlOptions {
    std::string urlText;     // urlSelector: the URL box's text
    std::string incomingDir; // incomingDir (setting Incoming)
    std::string xferDir;     // xferDir (setting Transfer)
    DepthRule depth;         // the depth radio group (setting DepthCheck) and box (setting Depth)

    bool chkJPG = true;
    bool chkGIF = true;
    bool chkAVI = false;
    bool chkMPG = false;
    bool walkOffsite = true;          // "Don't walk offsite"
    bool chkStayOnFinalDepth = false; // offsite refused only towards the deepest level
    bool chkThumbnails = true;        // don't download clickable pictures
    bool chkExtraLevel = false;
    bool chkSameName = true;
    bool getTwice = true; // shown and stored only; no rule reads it
    SizeLimit minSize;    // settings MinSizeCheck and MinSize
    SizeLimit maxSize;    // settings MaxSizeCheck and MaxSize
    bool chkMaxCollision = false;
    bool chkReverseOrder = false;
    bool chkDontExclude = true; // checked: the exclusion list is not consulted
    bool chkAutoClose = false;
    bool chkSkipPasswordSites = true; // checked in every new window; no setting
    bool chkThorough = false;         // "Read pages thoroughly" (setting ThoroughReading)
    bool chkSkipKnown = false; // "Skip pictures I already have or deleted" (setting SkipKnown)
    // "Requests at once per site" (setting Connections), kMinConnections to kMaxConnections;
    // read at each Go.
    int connections = kDefaultConnections;
};

// Program-wide settings the crawl reads but does not show (edited in the options dialog).
// Defaults are those of a settings store with nothing loaded, except the directory, which the
// store derives from the user's home.
struct ProgramSettings {
    bool AutoCreate = true; // create missing directories without asking
    bool UseSaveDir = true;
    bool SaveURL = true;
    std::string SaveDir;
    bool DontRemember = false;
    bool UseProxy = false;
    std::string Proxy;
    std::string ProxyPort;
    std::string ProxyUsername;
    std::string ProxyPassword;
    bool SecureSites = false; // follow https:// sites (over TLS)
};

// The engine's door to the settings store. All calls happen on the owner thread; each store*
// call writes one setting at once (it reaches the disk when the store is saved).
class CrawlSettings {
  public:
    virtual ~CrawlSettings() = default;
    // The current program-wide values; read anew for each Go.
    virtual ProgramSettings programSettings() const = 0;
    virtual void storeDepth(const std::string& text) = 0;    // setting Depth
    virtual void storeIncoming(const std::string& text) = 0; // setting Incoming
    virtual void storeTransfer(const std::string& text) = 0; // setting Transfer
};

// A CrawlSettings that keeps everything in memory: for tests, and for a front end that has
// no settings store to write to.
class MemoryCrawlSettings : public CrawlSettings {
  public:
    ProgramSettings programSettings() const override { return program; }
    void storeDepth(const std::string& text) override { Depth = text; }
    void storeIncoming(const std::string& text) override { Incoming = text; }
    void storeTransfer(const std::string& text) override { Transfer = text; }

    ProgramSettings program;
    std::string Depth = "2";
    std::string Incoming;
    std::string Transfer;
};

} // namespace vornak::crawl
