#pragma once
// The settings record: every persistent option of the program, one field per value of the
// settings key, each field named exactly like its value. Loaded once at start-up and saved when
// the main window closes (and after the URL history is cleared); in between, windows read and
// change the fields directly and nothing reaches the key.

#include "crawl/UrlHistory.h"

#include <cstdint>
#include <string>

namespace vornak::shell {

class TSettings {
  public:
    // Text values. "Incoming", "Transfer" and "SaveDir" are directories; "Depth" is the number of
    // clicks for the numeric depth choice; "MinSize"/"MaxSize" are kilobytes (empty: none).
    std::string Incoming;
    std::string Transfer;
    std::string Proxy;
    std::string ProxyPort;
    std::string ProxyUsername;
    std::string ProxyPassword;
    std::string SaveDir;
    std::string Depth;
    std::string MinSize;
    std::string MaxSize;

    // Flags, stored as the integers 0 and 1. Every default (here and below) comes from the
    // settings table (SettingsTable.h); the constructor applies them.
    bool UseProxy{};
    bool fitToScreen{};
    bool SaveURL{};
    bool UseSaveDir{};
    bool AVICheck{};
    bool MPGCheck{};
    bool GIFCheck{};
    bool JPGCheck{};
    bool WalkOffsite{};
    bool GetTwice{};
    bool GetSame{};
    bool GetClickable{};
    bool MinSizeCheck{};
    bool MaxSizeCheck{};
    bool AutoCreate{};
    bool ExtraLevel{};
    bool AutoClose{};
    bool OpenImageViewer{};
    bool OpenWebsite{};
    bool OpenBrowser{};
    bool MaxCollision{};
    bool FinalOffsite{};
    bool ReverseOrder{};
    bool DontExclude{};
    bool DontRemember{};
    bool ThoroughReading{}; // "Read pages thoroughly"
    bool SecureSites{};     // "Follow secure (https) sites"
    bool SkipKnown{};       // "Skip pictures I already have or deleted"

    // The main window's bounds and state (0 normal, 1 minimised, 2 maximised). The bounds have
    // no default of their own: the frame puts its current bounds here before load() and copies
    // them back afterwards; before save() it puts its bounds and state here again.
    std::int32_t Top = 0;
    std::int32_t Left = 0;
    std::int32_t Height = 600;
    std::int32_t Width = 800;
    std::int32_t WindowState{};
    // The crawl window's depth choice: 0 this page only, 1 one click away, 2 up to Depth clicks,
    // -1, -2, -3 only that many clicks away.
    std::int32_t DepthCheck{};
    // "Requests at once per site": how many requests a crawl keeps in flight to one site,
    // 1 to 8. A stored value outside that range reads as the default.
    std::int32_t Connections{};

    // Addresses of our own web site: the update server, which serves the number of the latest
    // released version in the file kVersionFile, and the home page the about box opens.
    std::string UpdateServer;
    std::string HomePage;

    // The start URL offered when the history is empty.
    static constexpr const char* kExampleUrl = "http://www.example.com/";

    TSettings();

    // Every field to its default, except the window bounds, which stay as they are.
    void setDefaults();

    // Directory defaults: $HOME/My Images/temp, $HOME/My Images/keep and $HOME/My Images.
    static std::string defaultIncoming();
    static std::string defaultTransfer();
    static std::string defaultSaveDir();
    static constexpr const char* kDefaultUpdateServer = "http://www.vornak.example/";
    static constexpr const char* kDefaultHomePage = "http://www.vornak.example/";
    static constexpr const char* kVersionFile = "version21.txt";

    struct LoadResult {
        // The value at which reading stopped (a missing or mistyped value), empty when every
        // value was read. Reading stops silently; this is for diagnostics and tests.
        std::string stoppedAt;
        // Where a damaged key file was moved before the key was read as empty (else empty).
        std::string damagedFileBackup;
    };

    // Loads the record and `history` from the key file at `keyPath`, creating the key when it
    // does not exist. Never fails: whatever cannot be read keeps its default, and an empty
    // history receives kExampleUrl.
    // `createKey` false reads without creating a missing key file (the headless command never
    // writes settings unless asked to).
    LoadResult load(const std::string& keyPath, crawl::UrlHistory& history, bool createKey = true);

    enum class SaveResult {
        Saved,
        NoKey,  // the key file does not exist (or cannot be opened): nothing saved, nothing to say
        Failed, // a write was refused; `message` names the value, later values were not written
    };
    // Saves the record and `history` (every entry, the first eight being the ones read back).
    SaveResult save(const std::string& keyPath, const crawl::UrlHistory& history,
                    std::string* message = nullptr) const;
};

} // namespace vornak::shell
