#include "shell/Settings.h"

#include "platform/KeyFile.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace vornak::shell {

namespace {

using platform::KeyFile;

struct TextValue {
    const char* name;
    std::string TSettings::*field;
};
struct FlagValue {
    const char* name;
    bool TSettings::*field;
};

// The ten text values in the order they are read; "DepthCheck" is cleared right after "Depth".
const TextValue kTextLoadOrder[] = {
    {"Incoming", &TSettings::Incoming},
    {"Transfer", &TSettings::Transfer},
    {"Proxy", &TSettings::Proxy},
    {"ProxyPort", &TSettings::ProxyPort},
    {"ProxyUsername", &TSettings::ProxyUsername},
    {"ProxyPassword", &TSettings::ProxyPassword},
    {"SaveDir", &TSettings::SaveDir},
    {"Depth", &TSettings::Depth},
    {"MinSize", &TSettings::MinSize},
    {"MaxSize", &TSettings::MaxSize},
};

const FlagValue kFlagLoadOrder[] = {
    {"UseProxy", &TSettings::UseProxy},
    {"fitToScreen", &TSettings::fitToScreen},
    {"SaveURL", &TSettings::SaveURL},
    {"UseSaveDir", &TSettings::UseSaveDir},
    {"AVICheck", &TSettings::AVICheck},
    {"MPGCheck", &TSettings::MPGCheck},
    {"GIFCheck", &TSettings::GIFCheck},
    {"JPGCheck", &TSettings::JPGCheck},
    {"WalkOffsite", &TSettings::WalkOffsite},
    {"GetTwice", &TSettings::GetTwice},
    {"GetSame", &TSettings::GetSame},
    {"GetClickable", &TSettings::GetClickable},
    {"MinSizeCheck", &TSettings::MinSizeCheck},
    {"MaxSizeCheck", &TSettings::MaxSizeCheck},
    {"AutoCreate", &TSettings::AutoCreate},
    {"ExtraLevel", &TSettings::ExtraLevel},
    {"AutoClose", &TSettings::AutoClose},
    {"OpenImageViewer", &TSettings::OpenImageViewer},
    {"OpenWebsite", &TSettings::OpenWebsite},
    {"OpenBrowser", &TSettings::OpenBrowser},
    {"MaxCollision", &TSettings::MaxCollision},
    {"FinalOffsite", &TSettings::FinalOffsite},
    {"ReverseOrder", &TSettings::ReverseOrder},
    {"DontExclude", &TSettings::DontExclude},
    {"DontRemember", &TSettings::DontRemember},
};

// The save writes the flags in an order of its own.
const FlagValue kFlagSaveOrder[] = {
    {"UseProxy", &TSettings::UseProxy},
    {"SaveURL", &TSettings::SaveURL},
    {"UseSaveDir", &TSettings::UseSaveDir},
    {"AutoCreate", &TSettings::AutoCreate},
    {"AVICheck", &TSettings::AVICheck},
    {"MPGCheck", &TSettings::MPGCheck},
    {"GIFCheck", &TSettings::GIFCheck},
    {"JPGCheck", &TSettings::JPGCheck},
    {"WalkOffsite", &TSettings::WalkOffsite},
    {"GetTwice", &TSettings::GetTwice},
    {"GetSame", &TSettings::GetSame},
    {"GetClickable", &TSettings::GetClickable},
    {"ExtraLevel", &TSettings::ExtraLevel},
    {"MaxSizeCheck", &TSettings::MaxSizeCheck},
    {"MinSizeCheck", &TSettings::MinSizeCheck},
    {"ReverseOrder", &TSettings::ReverseOrder},
    {"DontExclude", &TSettings::DontExclude},
    {"DontRemember", &TSettings::DontRemember},
    {"AutoClose", &TSettings::AutoClose},
    {"OpenImageViewer", &TSettings::OpenImageViewer},
    {"OpenWebsite", &TSettings::OpenWebsite},
    {"OpenBrowser", &TSettings::OpenBrowser},
    {"MaxCollision", &TSettings::MaxCollision},
    {"FinalOffsite", &TSettings::FinalOffsite},
    {"fitToScreen", &TSettings::fitToScreen},
};

constexpr int kHistoryValues = 8;

std::string historyName(size_t index) { return "Item" + std::to_string(index); }

std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "";
}

std::string myImages() { return homeDirectory() + "/My Images"; }

} // namespace

TSettings::TSettings() { setDefaults(); }

std::string TSettings::defaultIncoming() { return myImages() + "/temp"; }
std::string TSettings::defaultTransfer() { return myImages() + "/keep"; }
std::string TSettings::defaultSaveDir() { return myImages(); }

void TSettings::setDefaults() {
    const std::int32_t top = Top, left = Left, height = Height, width = Width;
    *this = TSettings(MemberDefaults{});
    Top = top;
    Left = left;
    Height = height;
    Width = width;
    Incoming = defaultIncoming();
    Transfer = defaultTransfer();
    SaveDir = defaultSaveDir();
    Depth = kDefaultDepth;
}

TSettings::LoadResult TSettings::load(const std::string& keyPath, crawl::UrlHistory& history,
                                     bool createKey) {
    LoadResult result;
    setDefaults();
    WindowState = 0;
    DepthCheck = 1;
    history.items.clear();

    // A key that can be neither opened nor created reads like an empty one.
    KeyFile key;
    key.open(keyPath, createKey);
    result.damagedFileBackup = key.backupPath();

    auto readAll = [&]() -> bool {
        for (const TextValue& v : kTextLoadOrder) {
            std::string text;
            if (!key.readText(v.name, text)) {
                result.stoppedAt = v.name;
                return false;
            }
            // A stored "0" stands for nothing; the directories and the depth need a value.
            if (text == "0") text.clear();
            std::string& field = this->*v.field;
            if (!text.empty() || (v.field != &TSettings::Incoming && v.field != &TSettings::Transfer &&
                                  v.field != &TSettings::SaveDir && v.field != &TSettings::Depth))
                field = text;
            if (v.field == &TSettings::Depth) DepthCheck = 0;
        }
        for (const FlagValue& v : kFlagLoadOrder) {
            std::int32_t number = 0;
            if (!key.readInteger(v.name, number)) {
                result.stoppedAt = v.name;
                return false;
            }
            this->*v.field = number != 0;
        }
        const std::pair<const char*, std::int32_t TSettings::*> integers[] = {
            {"Top", &TSettings::Top},       {"Left", &TSettings::Left},
            {"Height", &TSettings::Height}, {"Width", &TSettings::Width},
            {"WindowState", &TSettings::WindowState}, {"DepthCheck", &TSettings::DepthCheck},
        };
        for (const auto& [name, field] : integers) {
            if (!key.readInteger(name, this->*field)) {
                result.stoppedAt = name;
                return false;
            }
        }
        for (int i = 0; i < kHistoryValues; ++i) {
            std::string url;
            if (!key.readText(historyName(i), url)) {
                result.stoppedAt = historyName(i);
                return false;
            }
            if (!url.empty()) history.items.push_back(url);
        }
        return true;
    };
    readAll();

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
        if (!failedAt.empty()) return;
        if (!key.writeText(name, value)) failedAt = name;
    };
    auto integer = [&](const std::string& name, std::int32_t value) {
        if (!failedAt.empty()) return;
        if (!key.writeInteger(name, value)) failedAt = name;
    };

    text("Incoming", Incoming);
    text("Transfer", Transfer);
    text("Proxy", Proxy);
    text("ProxyPort", ProxyPort);
    text("ProxyUsername", ProxyUsername);
    text("ProxyPassword", ProxyPassword);
    text("SaveDir", SaveDir);
    text("Depth", Depth);
    integer("DepthCheck", DepthCheck);
    text("MinSize", MinSize);
    text("MaxSize", MaxSize);
    for (const FlagValue& v : kFlagSaveOrder) integer(v.name, this->*v.field ? 1 : 0);
    integer("Top", Top);
    integer("Left", Left);
    integer("Height", Height);
    integer("Width", Width);
    integer("WindowState", WindowState);
    for (int i = 0; i < kHistoryValues; ++i) text(historyName(i), "");
    for (size_t i = 0; i < history.items.size(); ++i) text(historyName(i), history.items[i]);
    if (!key.commitGroup()) failedAt = "Incoming";
    key.close();

    if (failedAt.empty()) return SaveResult::Saved;
    if (message) *message = "Failed to set data for '" + failedAt + "'";
    return SaveResult::Failed;
}

} // namespace vornak::shell
