#include "shell/Settings.h"

#include "platform/KeyFile.h"
#include "shell/SettingsTable.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace vornak::shell {

namespace {

using platform::KeyFile;

std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "";
}

std::string myImages() {
    return homeDirectory() + "/My Images";
}

bool isDepth(const SettingInfo& info) {
    return info.field == SettingField(&TSettings::Depth);
}

// Reads one text value under its rules. Fails only for a value stored as an integer.
bool readTextValue(const KeyFile& key, const SettingInfo& info, TSettings& settings) {
    std::string text;
    if (!key.readText(info.name, text)) return false;
    if ((info.rules & kZeroReadsEmpty) && text == "0") text.clear();
    if (text.empty() && (info.rules & kEmptyTakesDefault)) text = settingDefault(info).value_or("");
    setSettingText(settings, info, text);
    return true;
}

// Reads one integer value. Fails only for a value that is missing or stored as text; one
// outside the setting's range reads as the default.
bool readIntegerValue(const KeyFile& key, const SettingInfo& info, TSettings& settings) {
    std::int32_t number = 0;
    if (!key.readInteger(info.name, number)) return false;
    if (setSettingText(settings, info, std::to_string(number))) return true;
    if (const std::optional<std::string> fallback = settingDefault(info))
        setSettingText(settings, info, *fallback);
    return true;
}

// The history values are read as stored; an empty one is skipped. `stoppedAt` names the value
// that failed.
bool readHistory(const KeyFile& key, crawl::UrlHistory& history, std::string& stoppedAt) {
    for (int i = 0; i < kHistoryValues; ++i) {
        std::string url;
        if (!key.readText(historyValueName(i), url)) {
            stoppedAt = historyValueName(i);
            return false;
        }
        if (!url.empty()) history.items.push_back(url);
    }
    return true;
}

// Reads the values in table order and stops silently at the first one that is missing (an
// integer or flag) or of the wrong type; what was read before it stays read.
void readAll(const KeyFile& key, TSettings& settings, crawl::UrlHistory& history,
             std::string& stoppedAt) {
    for (const SettingInfo& info : settingsTable()) {
        bool ok = true;
        switch (info.type()) {
        case SettingType::Text:
            ok = readTextValue(key, info, settings);
            break;
        case SettingType::Flag: {
            std::int32_t number = 0;
            ok = key.readInteger(info.name, number);
            if (ok) settings.*std::get<bool TSettings::*>(info.field) = number != 0;
            break;
        }
        case SettingType::Integer:
            ok = readIntegerValue(key, info, settings);
            break;
        case SettingType::History:
            if (!readHistory(key, history, stoppedAt)) return;
            continue;
        }
        if (!ok) {
            stoppedAt = info.name;
            return;
        }
        // The depth choice counts as "just this page" once a depth has been read, until its own
        // value comes (a key that stops in between leaves it there).
        if (isDepth(info)) settings.DepthCheck = 0;
    }
}

} // namespace

TSettings::TSettings() {
    setDefaults();
}

std::string TSettings::defaultIncoming() {
    return myImages() + "/temp";
}
std::string TSettings::defaultTransfer() {
    return myImages() + "/keep";
}
std::string TSettings::defaultSaveDir() {
    return myImages();
}

void TSettings::setDefaults() {
    for (const SettingInfo& info : settingsTable())
        if (std::optional<std::string> value = settingDefault(info))
            setSettingText(*this, info, *value);
}

TSettings::LoadResult TSettings::load(const std::string& keyPath, crawl::UrlHistory& history,
                                      bool createKey) {
    LoadResult result;
    setDefaults();
    history.items.clear();

    // A key that can be neither opened nor created reads like an empty one.
    KeyFile key;
    key.open(keyPath, createKey);
    result.damagedFileBackup = key.backupPath();
    readAll(key, *this, history, result.stoppedAt);

    if (history.items.empty()) history.items.push_back(kExampleUrl);
    key.close();
    return result;
}

TSettings::SaveResult TSettings::save(const std::string& keyPath, const crawl::UrlHistory& history,
                                      std::string* message) const {
    KeyFile key;
    if (!key.open(keyPath, false)) return SaveResult::NoKey;

    // One replacement of the file for the whole save instead of one per value. The file is
    // replaced as a whole or not at all, so a refused commit means that the save ended at its
    // very first value, and the message names that one.
    key.beginGroup();
    std::string failedAt;
    auto text = [&](const std::string& name, const std::string& value) {
        if (failedAt.empty() && !key.writeText(name, value)) failedAt = name;
    };
    auto integer = [&](const std::string& name, std::int32_t value) {
        if (failedAt.empty() && !key.writeInteger(name, value)) failedAt = name;
    };

    for (const SettingInfo* info : settingsInSaveOrder()) {
        switch (info->type()) {
        case SettingType::Text:
            text(info->name, settingText(*this, *info));
            break;
        case SettingType::Flag:
            integer(info->name, this->*std::get<bool TSettings::*>(info->field) ? 1 : 0);
            break;
        case SettingType::Integer:
            integer(info->name, this->*std::get<std::int32_t TSettings::*>(info->field));
            break;
        case SettingType::History:
            // Eight empty values first, so that a shorter history leaves no stale entries.
            for (int i = 0; i < kHistoryValues; ++i)
                text(historyValueName(i), "");
            for (std::size_t i = 0; i < history.items.size(); ++i)
                text(historyValueName(i), history.items[i]);
            break;
        }
    }
    if (!key.commitGroup()) failedAt = settingsInSaveOrder().front()->name;
    key.close();

    if (failedAt.empty()) return SaveResult::Saved;
    if (message) *message = "Failed to set data for '" + failedAt + "'";
    return SaveResult::Failed;
}

} // namespace vornak::shell
