#include "cli/CollectionCommand.h"

#include "analysis/ImageIntake.h"
#include "collection/Collection.h"

#include <filesystem>
#include <optional>
#include <system_error>

namespace vornak::cli {

namespace {

using collection::Collection;

void printSaved(std::FILE* out, const collection::SavedFile& f) {
    std::fprintf(out, "saved    %s  %s\n", analysis::CollectionTimeText(f.savedAt).c_str(),
                 f.path.c_str());
    std::fprintf(out, "  url    %s\n", f.url.c_str());
    if (!f.sourcePage.empty()) std::fprintf(out, "  page   %s\n", f.sourcePage.c_str());
    std::fprintf(out, "  size   %lld bytes\n", static_cast<long long>(f.size));
    std::fprintf(out, "  sha256 %s\n", f.sha256.c_str());
}

void printDeleted(std::FILE* out, const collection::DeletedFile& f) {
    std::fprintf(out, "deleted  %s  %s\n", analysis::CollectionTimeText(f.deletedAt).c_str(),
                 f.path.c_str());
    if (!f.url.empty()) std::fprintf(out, "  url    %s\n", f.url.c_str());
    if (!f.sha256.empty()) std::fprintf(out, "  sha256 %s\n", f.sha256.c_str());
}

void printFinding(std::FILE* out, const collection::Finding& found) {
    for (const collection::SavedFile& f : found.saved)
        printSaved(out, f);
    for (const collection::DeletedFile& f : found.deleted)
        printDeleted(out, f);
}

bool isAddress(const std::string& text) {
    return text.find("://") != std::string::npos;
}

std::string absolutePath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

int stats(const Collection& c, std::FILE* out, std::FILE* err) {
    const std::optional<collection::Stats> s = c.stats();
    if (!s) {
        std::fprintf(err, "vornak collection: the collection '%s' could not be read\n",
                     c.path().c_str());
        return kCollectionFailed;
    }
    std::fprintf(out, "collection  %s\n", c.path().c_str());
    std::fprintf(out, "saved       %lld files, %lld bytes, %lld different pictures\n",
                 static_cast<long long>(s->files), static_cast<long long>(s->bytes),
                 static_cast<long long>(s->contents));
    std::fprintf(out, "deleted     %lld\n", static_cast<long long>(s->deletions));
    return kCollectionDone;
}

// An address; or a file by its path, else (a file moved or copied) by its contents.
int find(const Collection& c, const std::string& what, std::FILE* out, std::FILE* err) {
    if (isAddress(what)) {
        const collection::Finding found = c.findByUrl(what);
        printFinding(out, found);
        if (found.empty())
            std::fprintf(err, "vornak collection: nothing known of %s\n", what.c_str());
        return found.empty() ? kCollectionUnknown : kCollectionDone;
    }
    const std::string path = absolutePath(what);
    if (const std::optional<collection::SavedFile> saved = c.findByPath(path)) {
        printSaved(out, *saved);
        return kCollectionDone;
    }
    std::string error;
    const std::optional<std::string> sum = collection::sha256OfFile(path, &error);
    if (!sum) {
        std::fprintf(err, "vornak collection: nothing known of %s (%s)\n", path.c_str(),
                     error.c_str());
        return kCollectionUnknown;
    }
    const collection::Finding found = c.findByContent(*sum);
    if (found.empty()) {
        std::fprintf(err, "vornak collection: nothing known of %s\n", path.c_str());
        return kCollectionUnknown;
    }
    std::fprintf(out, "same content as:\n");
    printFinding(out, found);
    return kCollectionDone;
}

int forget(Collection& c, const std::string& url, std::FILE* out, std::FILE* err) {
    std::int64_t removed = 0;
    if (const std::string error = c.forget(url, &removed); !error.empty()) {
        std::fprintf(err, "vornak collection: %s\n", error.c_str());
        return kCollectionFailed;
    }
    if (removed == 0) {
        std::fprintf(err, "vornak collection: nothing known of %s\n", url.c_str());
        return kCollectionUnknown;
    }
    std::fprintf(out, "forgot %lld record%s of %s\n", static_cast<long long>(removed),
                 removed == 1 ? "" : "s", url.c_str());
    return kCollectionDone;
}

int usage(std::FILE* err, const std::string& what) {
    std::fprintf(err, "vornak collection: %s\nTry 'vornak collection --help'.\n", what.c_str());
    return kCollectionUsage;
}

} // namespace

std::string collectionHelp() {
    return "Usage: vornak collection stats\n"
           "       vornak collection find PATH-OR-URL\n"
           "       vornak collection forget URL\n"
           "\n"
           "The collection remembers every picture or movie a crawl saved while it skipped\n"
           "known pictures (--skip-known, or 'Skip pictures I already have or deleted'): its\n"
           "address, the page that held it, where it went, its size and SHA-256; and every\n"
           "file deleted in the review or the image viewer. It is collection.db beside\n"
           "$VORNAK_REGISTRY when that is set, else $XDG_DATA_HOME/vornak/collection.db\n"
           "(~/.local/share/vornak). Removing that file resets it; the pictures are never\n"
           "touched.\n"
           "\n"
           "  stats                   how many files, bytes and deletions it holds\n"
           "  find PATH-OR-URL        what is known of an address, or of a file (a file\n"
           "                          moved elsewhere is found by its content)\n"
           "  forget URL              forget the address (saved and deleted), so that\n"
           "                          --skip-known fetches it again\n"
           "\n"
           "Exit status: 0 done, 1 the collection could not be opened or written, 2 bad\n"
           "command line, 3 nothing known of what find or forget was given.\n";
}

int runCollectionCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(collectionHelp().c_str(), out);
        return kCollectionDone;
    }
    if (args.empty()) return usage(err, "missing command: stats, find or forget");
    const std::string& command = args[0];
    const std::size_t operands = command == "stats" ? 0 : 1;
    if (command != "stats" && command != "find" && command != "forget")
        return usage(err, "unknown command '" + command + "'");
    if (args.size() != operands + 1)
        return usage(err, command == "stats" ? "stats takes nothing more"
                                             : command + " takes one " +
                                                   (command == "find" ? "path or URL" : "URL"));

    Collection c;
    const collection::OpenResult opened = c.open(Collection::defaultPath());
    if (!opened.message.empty()) std::fprintf(err, "vornak: %s\n", opened.message.c_str());
    if (!opened.ok()) {
        std::fprintf(err, "vornak collection: %s\n", opened.error.c_str());
        return kCollectionFailed;
    }
    if (command == "stats") return stats(c, out, err);
    if (command == "find") return find(c, args[1], out, err);
    return forget(c, args[1], out, err);
}

} // namespace vornak::cli
