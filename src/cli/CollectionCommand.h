#pragma once
// `vornak collection stats | find PATH-OR-URL | forget URL | check`: what the collection (the
// record of saved and deleted pictures) holds, forgetting an address so that it may be fetched
// again, and checking the whole database.

#include <cstdio>
#include <string>
#include <vector>

namespace vornak::cli {

enum CollectionExit {
    kCollectionDone = 0,    // shown, or forgotten
    kCollectionFailed = 1,  // the collection could not be opened, read or written
    kCollectionUsage = 2,   // bad command line
    kCollectionUnknown = 3, // find or forget: nothing is known of it
    kCollectionDamaged = 4, // check: the database was damaged (and was moved aside)
};

// Runs the command with the arguments after the word "collection"; the collection is the one
// the crawls use (Collection::defaultPath()). Returns the exit status.
int runCollectionCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// `vornak collection --help`.
std::string collectionHelp();

} // namespace vornak::cli
