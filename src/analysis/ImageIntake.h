#pragma once
// Image intake: the rules for one picture or movie link. It decides whether the picture is
// wanted, the file it goes to in the incoming directory, whether its size is asked first and
// whether the document cache already holds it; after a size probe, whether it is fetched; after
// its body arrived, whether and where it is saved, and it saves it. Each rule returns what to
// do, and the crawl engine carries it out (logs, starts the request, goes on with the next link,
// or halts with an error box). Intake holds no state and commands nothing: it reads the option
// boxes and the facts it is handed, and the incoming directory on disk.

#include "analysis/ReceiveStream.h"
#include "analysis/SeenList.h"
#include "browser/Cache.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vornak::analysis {

// The crawl window's boxes that intake reads, at the moment of each decision.
struct IntakeOptions {
    std::string incomingDir;
    bool chkJPG = true;
    bool chkGIF = true;
    bool chkAVI = false;
    bool chkMPG = false;
    bool chkSameName = true;
    bool chkMaxCollision = false;
    // The size limits in force, in bytes (nothing: no limit); with either, a size probe
    // comes first.
    std::optional<std::int64_t> minBytes;
    std::optional<std::int64_t> maxBytes;

    // A size limit is in force: each picture's length is asked first.
    bool probesFirst() const { return minBytes || maxBytes; }
};

// The end of a size probe (a HEAD request).
struct SizeProbe {
    enum Outcome {
        Answered, // bodyLength holds the announced length (-1: none)
        Failed,   // an error answer, or the request could not start; `error` holds its text
    };
    Outcome outcome = Answered;
    std::int64_t bodyLength = -1;
    std::string error;

    // What an answer to the probe says: an error answer fails it; any other, a transfer that
    // failed included, gives the length announced (-1: none, and the picture is fetched).
    static SizeProbe fromAnswer(int code, const std::string& reason, std::int64_t bodyLength);
};

// The file a picture goes to.
struct PictureTarget {
    std::string url;      // the picture's URL as the page gave it
    std::string path;     // where it goes
    std::string name;     // its name in the results list
    std::string fileName; // the name before a collision suffix
    int suffix = 0;       // the collision suffix in path (0: none)

    // The directory it goes to ("." for a bare name).
    std::string directory() const;
};

// What the collection knows of a picture: the file it was saved to, or that the user deleted it.
struct KnownPicture {
    enum class State { Saved, Deleted };
    State state = State::Saved;
    std::string path;      // the saved file (Saved), or the file that was deleted
    std::int64_t when = 0; // seconds since the epoch
};

// A moment of the collection as the log and `vornak collection` show it, in local time:
// "2026-12-13 19:40".
std::string CollectionTimeText(std::int64_t seconds);

// The collection of what the user has, read only: by a picture's address before it is asked
// for, by its contents once they arrived, and by the file a name is taken by.
class KnownPictures {
  public:
    virtual ~KnownPictures() = default;
    virtual std::optional<KnownPicture> byUrl(const std::string& url) const = 0;
    virtual std::optional<KnownPicture> byContent(const ReceiveStream& body) const = 0;
    // The picture saved to the file at `path` (as intake names it), when the collection has it.
    virtual std::optional<KnownPicture> byPath(const std::string& path) const = 0;
};

// What a decision reads besides the link, as it is at the moment of the decision.
struct IntakeFacts {
    IntakeOptions options;
    bool stopped = false;          // the user stopped the crawl: nothing more is fetched
    const SeenList& fetchedImages; // the pictures this crawl fetched so far
    const browser::TCache& cache;  // the program-wide document cache
    // The collection, while pictures it knows are skipped; otherwise null. A taken name then
    // gets the collision suffix when the collection knows the file there (a different picture,
    // or the same one, which its address or contents tell); the same-name box decides
    // otherwise.
    const KnownPictures* known = nullptr;
};

// What the crawl does with a picture.
struct IntakeDecision {
    enum class Action {
        Nothing,   // the crawl was stopped: nothing, not even the next link
        Skip,      // log `line` (none when empty) and go on with the next pending link
        Halt,      // the error box `line` halts the crawl
        Probe,     // ask the length of `address` (a HEAD) first; its answer goes to afterProbe
        Fetch,     // log `line`, then GET `address` into target's file
        FromCache, // log `line`; the cache's copy (`cached`, of type `cachedType`) is the body
        Save,      // the body that arrived goes to target's file (through ImageIntake::save)
    };
    Action action = Action::Nothing;
    std::string line;
    std::string address; // Probe, Fetch, FromCache: what is asked for
    PictureTarget target;
    browser::TCachedBody cached;
    std::string cachedType;
};

// How saving a body ended.
struct SaveOutcome {
    enum class Result {
        Saved,   // the body is in target's file
        Skipped, // log `line` and go on with the next pending link
        Halted,  // the error box `line` halts the crawl
    };
    Result result = Result::Halted;
    std::string line;
    PictureTarget target;
};

class ImageIntake {
  public:
    ImageIntake() = delete;

    // The address of a queued picture link with its page's base: the link itself when it
    // begins with "http", else made absolute against the base.
    static std::string linkAddress(const std::string& url, const std::string& pageBase);
    // A picture or movie link: the crawl's stop, the length of the URL, the type boxes, the
    // pictures already fetched, the collection (when known pictures are skipped) and the file
    // it would go to; then the size probe when a size box is checked, else the cache or the
    // download.
    static IntakeDecision decide(const std::string& url, const IntakeFacts& facts);
    // The size probe of the picture bound for `target` at `address` has ended: skip it (the
    // size boxes as they are now), or the cache or the download. Nothing after a Stop.
    static IntakeDecision afterProbe(const SizeProbe& probe, const std::string& address,
                                     const PictureTarget& target, const IntakeFacts& facts);
    // A body arrived for a picture (or a page request brought one, with no target): skipped
    // when its first bytes show no picture or movie, or (with `known`, the collection) when its
    // contents are those of a picture kept or deleted; otherwise saved to `target`, or to a file
    // named from the body's URL (a type extension added for `bodyType` where it has none).
    static IntakeDecision afterBody(const ReceiveStream& body, const PictureTarget* target,
                                    const std::string& bodyType, const IntakeOptions& options,
                                    const KnownPictures* known = nullptr);
    // Give the body its file: a spooled body its temporary file, one in memory a temporary
    // file written first. A name something took since it was chosen is never replaced: the
    // same-name box skips the picture (unless `known`, the collection, knows the file there),
    // or the next free suffix is taken.
    static SaveOutcome save(const ReceiveStream& body, PictureTarget target,
                            const IntakeOptions& options, const KnownPictures* known = nullptr);

    // Whether `head`, the first bytes of a body, begin a JPEG, GIF, AVI or MPEG file.
    static bool hasMediaSignature(std::string_view head);
};

} // namespace vornak::analysis
