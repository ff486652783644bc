/*
 * Runs the `vornak collection` subcommands. It first checks the whole argument list for a help
 * request, then checks the shape of the command line with misuse. It opens the default collection,
 * creating it only for forget, and then dispatches to stats, find, check or forget. Each of these
 * prints results to `out` and complaints to `err` and returns a CollectionExit status. A
 * collection that does not exist yet is answered without dispatching. After a dispatch, the
 * notices the collection gathered are printed to `err`.
 */
#include "cli/CollectionCommand.h"

#include "analysis/ImageIntake.h"
#include "collection/Collection.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace vornak::cli {

namespace {

using collection::Collection;

// One header line with the time and path, then indented details. The page line appears only when
// the source page is known.
void printSaved(std::FILE* out, const collection::SavedFile& f) {
    std::fprintf(out, "saved    %s  %s\n", analysis::CollectionTimeText(f.savedAt).c_str(),
                 f.path.c_str());
    std::fprintf(out, "  url    %s\n", f.url.c_str());
    if (!f.sourcePage.empty()) std::fprintf(out, "  page   %s\n", f.sourcePage.c_str());
    std::fprintf(out, "  size   %lld bytes\n", static_cast<long long>(f.size));
    std::fprintf(out, "  sha256 %s\n", f.sha256.c_str());
}

// A deletion record may lack an address or a checksum, so each of those lines is printed only when
// it has text.
void printDeleted(std::FILE* out, const collection::DeletedFile& f) {
    std::fprintf(out, "deleted  %s  %s\n", analysis::CollectionTimeText(f.deletedAt).c_str(),
                 f.path.c_str());
    if (!f.url.empty()) std::fprintf(out, "  url    %s\n", f.url.c_str());
    if (!f.sha256.empty()) std::fprintf(out, "  sha256 %s\n", f.sha256.c_str());
}

// All saved records are printed first, then all deletion records.
void printFinding(std::FILE* out, const collection::Finding& found) {
    for (const collection::SavedFile& f : found.saved)
        printSaved(out, f);
    for (const collection::DeletedFile& f : found.deleted)
        printDeleted(out, f);
}

// Any text containing "://" is looked up as an address. Everything else is treated as a file path.
bool isAddress(const std::string& text) {
    return text.find("://") != std::string::npos;
}

std::string absolutePath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    // If the path cannot be made absolute, the text is kept as given. Otherwise it is normalized
    // without touching the disk, so "./a/../b.jpg" run in /pics becomes "/pics/b.jpg".
    return ec ? path : absolute.lexically_normal().string();
}

void printNotices(Collection& c, std::FILE* err) {
    for (const std::string& notice : c.takeNotices())
        std::fprintf(err, "vornak: %s\n", notice.c_str());
}

int stats(const Collection& c, std::FILE* out, std::FILE* err) {
    // An unopened collection, one that does not exist yet, reports all zeros. An open one whose
    // statistics cannot be read gives nullopt and exit status 1.
    const std::optional<collection::Stats> s = c.isOpen() ? c.stats() : collection::Stats{};
    if (!s) {
        std::fprintf(err, "vornak collection: the collection '%s' could not be read\n",
                     c.path().c_str());
        return kCollectionFailed;
    }
    std::fprintf(out, "collection  %s%s\n", c.path().c_str(),
                 c.isOpen() ? "" : " (none yet: nothing recorded)");
    std::fprintf(out, "saved       %lld files, %lld bytes, %lld different pictures\n",
                 static_cast<long long>(s->files), static_cast<long long>(s->bytes),
                 static_cast<long long>(s->contents));
    std::fprintf(out, "deleted     %lld\n", static_cast<long long>(s->deletions));
    return kCollectionDone;
}

// The reason, when given, is appended in parentheses. The exit status is always
// kCollectionUnknown.
int nothingKnown(std::FILE* err, const std::string& what, const std::string& why = {}) {
    std::fprintf(err, "vornak collection: nothing known of %s%s\n", what.c_str(),
                 why.empty() ? "" : (" (" + why + ")").c_str());
    return kCollectionUnknown;
}

// An address; or a file by its path (saved there, or deleted from there), else (a file moved
// or copied) by its contents.
int find(const Collection& c, const std::string& what, std::FILE* out, std::FILE* err) {
    // An address is matched only by URL. There is no content fallback, because there is no file to
    // hash.
    if (isAddress(what)) {
        const collection::Finding found = c.findByUrl(what);
        printFinding(out, found);
        return found.empty() ? nothingKnown(err, what) : kCollectionDone;
    }
    const std::string path = absolutePath(what);
    // A record at the file's absolute path answers first. Only when there is none is the file
    // hashed, so a moved or copied picture is still found by its contents.
    if (const collection::Finding atPath = c.findAtPath(path); !atPath.empty()) {
        printFinding(out, atPath);
        return kCollectionDone;
    }
    std::string error;
    const std::optional<std::string> sum = collection::sha256OfFile(path, &error);
    // A file that cannot be read, for example one that is absent, gets the reason from
    // sha256OfFile.
    if (!sum) return nothingKnown(err, path, error);
    const collection::Finding found = c.findByContent(*sum);
    if (found.empty()) return nothingKnown(err, path);
    std::fprintf(out, "same content as:\n");
    printFinding(out, found);
    return kCollectionDone;
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

int forget(Collection& c, const std::string& url, std::FILE* out, std::FILE* err) {
    std::int64_t removed = 0;
    std::vector<std::string> paths;
    // A non-empty error string means the collection could not be changed, which gives exit status
    // 1. Otherwise `removed` and `paths` hold what was dropped.
    if (const std::string error = c.forget(url, &removed, &paths); !error.empty()) {
        std::fprintf(err, "vornak collection: %s\n", error.c_str());
        return kCollectionFailed;
    }
    // Forgetting an address the collection never held is reported as unknown, with exit status 3.
    if (removed == 0) return nothingKnown(err, url);
    // "record" becomes "records" for any count other than one.
    std::fprintf(out, "forgot %lld record%s of %s\n", static_cast<long long>(removed),
                 removed == 1 ? "" : "s", url.c_str());
    // The collection forgets; the file stays, and its name still stands in the way.
    for (const std::string& path : paths)
        if (fileExists(path) && !c.findByPath(path))
            std::fprintf(out,
                         "%s is still there: a crawl finds that name taken and skips the picture "
                         "(\"already exists\") unless the file is removed or moved\n",
                         path.c_str());
    return kCollectionDone;
}

int check(Collection& c, std::FILE* out, std::FILE* err) {
    const collection::CheckResult checked = c.check();
    // A check that could not run gives status 1. Problems found give status 4, and no problems
    // gives 0.
    if (!checked.error.empty()) {
        std::fprintf(err, "vornak collection: %s\n", checked.error.c_str());
        return kCollectionFailed;
    }
    if (checked.problems.empty()) {
        std::fprintf(out, "%s is sound\n", c.path().c_str());
        return kCollectionDone;
    }
    std::fprintf(out, "%s is damaged:\n%s\n", c.path().c_str(), checked.problems.c_str());
    if (!checked.message.empty()) std::fprintf(out, "%s\n", checked.message.c_str());
    return kCollectionDamaged;
}

// Every usage complaint points to the help text and gives exit status 2.
int usage(std::FILE* err, const std::string& what) {
    std::fprintf(err, "vornak collection: %s\nTry 'vornak collection --help'.\n", what.c_str());
    return kCollectionUsage;
}

bool isHelp(const std::string& arg) {
    return arg == "--help" || arg == "-h";
}

// Why the command line is wrong; empty when it is right.
std::string misuse(const std::vector<std::string>& args) {
    // The checks run in order: a command is present, the command is known, no word after it looks
    // like an option, and then the operand count. For example, "find -x" gives "unknown option
    // '-x'" before any count is checked.
    if (args.empty()) return "missing command: stats, find, forget or check";
    const std::string& command = args[0];
    const bool bare = command == "stats" || command == "check";
    if (!bare && command != "find" && command != "forget")
        return "unknown command '" + command + "'";
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i].size() > 1 && args[i][0] == '-') return "unknown option '" + args[i] + "'";
    // stats and check take no operand, while find and forget take exactly one. So "find" alone
    // gives "find takes one path or URL", and "stats x" gives "stats takes nothing more".
    const std::size_t operands = bare ? 0 : 1;
    if (args.size() == operands + 1) return {};
    if (bare) return command + " takes nothing more";
    return command + " takes one " + (command == "find" ? "path or URL" : "URL");
}

} // namespace

std::string collectionHelp() {
    return "Usage: vornak collection stats\n"
           "       vornak collection find PATH-OR-URL\n"
           "       vornak collection forget URL\n"
           "       vornak collection check\n"
           "\n"
           "The collection remembers every picture or movie a crawl saved (every crawl, with or\n"
           "without --skip-known): its address, the page that held it, where it went, its size\n"
           "and SHA-256; the address of a picture skipped because its content was known; and\n"
           "every file deleted in the review or the image viewer. --skip-known decides only\n"
           "whether a crawl skips what it knows. It is collection.db beside $VORNAK_REGISTRY\n"
           "when that is set, else $XDG_DATA_HOME/vornak/collection.db (~/.local/share/vornak),\n"
           "readable by you alone. Removing that file resets it; the pictures are never\n"
           "touched.\n"
           "\n"
           "  stats                   how many files, bytes and deletions it holds\n"
           "  find PATH-OR-URL        what is known of an address, or of a file (saved there,\n"
           "                          deleted from there, or, moved elsewhere, found by its\n"
           "                          content)\n"
           "  forget URL              forget the address (saved and deleted), so that\n"
           "                          --skip-known fetches it again; a file saved from it stays\n"
           "                          on disk, and a crawl still finds its name taken\n"
           "  check                   read the whole database and check it; a damaged one is\n"
           "                          kept as collection.db.damaged-TIME and a new one started\n"
           "\n"
           "Exit status: 0 done, 1 the collection could not be opened or written, 2 bad\n"
           "command line, 3 nothing known of what find or forget was given, 4 check found\n"
           "damage.\n";
}

int runCollectionCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    // Help anywhere wins, even after an operand or a bad command. It prints the help text and
    // exits 0 before any validation.
    for (const std::string& arg : args)
        if (isHelp(arg)) {
            std::fputs(collectionHelp().c_str(), out);
            return kCollectionDone;
        }
    // From here on, args[0] is a known command, and find and forget have exactly one operand in
    // args[1].
    if (const std::string why = misuse(args); !why.empty()) return usage(err, why);
    const std::string& command = args[0];

    // Only a command that writes makes a collection where there was none.
    const bool writes = command == "forget";
    Collection c;
    // stats, find and check leave a missing database missing. Only forget may create one.
    const collection::OpenResult opened =
        c.open(Collection::defaultPath(),
               writes ? Collection::Missing::Create : Collection::Missing::Leave);
    // The open result's message is printed whether or not the open succeeded.
    if (!opened.message.empty()) std::fprintf(err, "vornak: %s\n", opened.message.c_str());
    if (opened.missing) {
        // stats on the unopened collection prints zeros with a note that nothing is recorded yet.
        if (command == "stats") return stats(c, out, err);
        if (command == "check") {
            std::fprintf(out, "%s does not exist yet: nothing to check\n", c.path().c_str());
            return kCollectionDone;
        }
        // find and forget report their operand as unknown and give the reason.
        return nothingKnown(err, args[1], "there is no collection yet");
    }
    if (!opened.ok()) {
        std::fprintf(err, "vornak collection: %s\n", opened.error.c_str());
        return kCollectionFailed;
    }
    // forget is the only command left when the others do not match, because misuse accepted just
    // these four.
    int status = kCollectionDone;
    if (command == "stats")
        status = stats(c, out, err);
    else if (command == "find")
        status = find(c, args[1], out, err);
    else if (command == "check")
        status = check(c, out, err);
    else
        status = forget(c, args[1], out, err);
    // Notices come after the command's own output and are printed whatever status it returned.
    printNotices(c, err);
    return status;
}

} // namespace vornak::cli
