#pragma once
// The program-wide objects, owned for the whole run by one application context: the settings
// record, the URL history, the exclusion list, the document cache, the cookie store and the
// collection (the record of saved and deleted pictures). The main
// window and the headless command each create exactly one and hand references to whatever needs
// them.

#include "browser/Cache.h"
#include "collection/Collection.h"
#include "crawl/ExclusionList.h"
#include "crawl/UrlHistory.h"
#include "net/Cookie.h"
#include "shell/Settings.h"

#include <string>
#include <vector>

namespace vornak::shell {

class AppContext {
  public:
    // `keyPath`: the settings key file (KeyFile::defaultPath() honours VORNAK_REGISTRY).
    // `startDir`: where "excluded.txt" lives; the absolute current directory when empty.
    // The collection lives beside a key path given here, else where
    // Collection::defaultPath() says.
    explicit AppContext(std::string keyPath = {}, std::string startDir = {});
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    // Start-up: the exclusion list from excludedFile (a missing file is an empty list), then the
    // settings and history from the key. Returns messages for the user (normally none): an
    // unreadable exclusion file, a damaged key file that was kept aside.
    // `createKey` false leaves a missing key file uncreated.
    std::vector<std::string> startUp(bool createKey = true);
    // Opens the collection at collectionPath, for a program that uses it (the windows and a
    // headless crawl). Returns the message for the user when a damaged collection was kept
    // aside. One that cannot be opened stays closed (collection.openError() says why; a crawl
    // logs it as it starts).
    std::vector<std::string> openCollection();

    // Saves the settings record with the history. Returns the message to show, if any. A key
    // file that no longer exists is left absent, silently.
    std::vector<std::string> saveSettings();
    // Writes the exclusion list to excludedFile, replacing it.
    std::vector<std::string> saveExclusions();
    // Shut-down: the settings (history included), then the exclusion list; a failure of one
    // does not keep the other from being saved.
    std::vector<std::string> shutDown();

    const std::string keyPath;
    const std::string startDir;
    const std::string excludedFile; // startDir + "/excluded.txt"
    const std::string collectionPath;

    TSettings settings;
    crawl::UrlHistory urlHistory;
    crawl::ExclusionList excludedList;
    browser::TCache cache; // released with the context, at the end of the run
    net::TCookie cookies;  // kept for the run only, never saved
    // Every crawl records what it saved here, and one that skips known pictures reads it; the
    // windows record deletions and read where a picture came from.
    collection::Collection collection;
};

// The absolute current working directory (empty if it cannot be determined).
std::string currentDirectory();

} // namespace vornak::shell
