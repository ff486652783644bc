/*
 * Builds the paths of the program's files from the constructor arguments, then loads and saves the
 * exclusion list, settings, history and collection through them. Failures come back as messages in
 * a vector instead of stopping anything, so callers can show them and carry on.
 */
#include "shell/AppContext.h"

#include "platform/KeyFile.h"

#include <climits>
#include <unistd.h>

namespace vornak::shell {

std::string currentDirectory() {
    // getcwd writes a nul-terminated path into the PATH_MAX buffer; resizing at the first nul
    // trims the padding, and a failed call returns an empty string.
    std::string buffer(PATH_MAX, '\0');
    if (!::getcwd(buffer.data(), buffer.size())) return {};
    buffer.resize(buffer.find('\0'));
    return buffer;
}

namespace {

std::string joinPath(const std::string& dir, const char* name) {
    // Without a start directory the name stays relative: never the root directory's file.
    if (dir.empty()) return name;
    // A start directory that already ends in a slash gets no second one, so "/home/u/" gives
    // "/home/u/excluded.txt".
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

} // namespace

// Members initialise in declaration order, so excludedFile sees the resolved startDir. The
// collection path is built from the raw `keyPathIn` rather than `keyPath`, so an empty argument
// falls back to the collection's own default instead of the key file's.
AppContext::AppContext(std::string keyPathIn, std::string startDirIn)
    : keyPath(keyPathIn.empty() ? platform::KeyFile::defaultPath() : keyPathIn),
      startDir(startDirIn.empty() ? currentDirectory() : std::move(startDirIn)),
      excludedFile(joinPath(startDir, "excluded.txt")),
      collectionPath(collection::Collection::defaultPath(keyPathIn)) {}

std::vector<std::string> AppContext::startUp(bool createKey) {
    std::vector<std::string> messages;
    std::string error;
    if (!excludedList.load(excludedFile, &error)) messages.push_back(error);

    // The settings are loaded even when the exclusion list failed; its message is simply listed
    // first.
    TSettings::LoadResult loaded = settings.load(keyPath, urlHistory, createKey);
    if (!loaded.damagedFileBackup.empty())
        messages.push_back("The settings file '" + keyPath +
                           "' could not be read and was kept as '" + loaded.damagedFileBackup +
                           "'; the default settings are used.");
    return messages;
}

std::vector<std::string> AppContext::openCollection() {
    const collection::OpenResult opened = collection.open(collectionPath);
    if (opened.message.empty()) return {};
    return {opened.message};
}

std::vector<std::string> AppContext::saveSettings() {
    std::string message;
    if (settings.save(keyPath, urlHistory, &message) == TSettings::SaveResult::Failed)
        return {message};
    return {};
}

std::vector<std::string> AppContext::saveExclusions() {
    std::string error;
    if (!excludedList.save(excludedFile, &error)) return {error};
    return {};
}

std::vector<std::string> AppContext::shutDown() {
    std::vector<std::string> messages = saveSettings();
    // The exclusion list is saved whatever the settings save returned; its messages follow the
    // settings' ones.
    for (std::string& m : saveExclusions())
        messages.push_back(std::move(m));
    return messages;
}

} // namespace vornak::shell
