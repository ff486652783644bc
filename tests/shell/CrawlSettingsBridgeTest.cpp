#include "shell/CrawlSettingsBridge.h"
#include "shell/SettingsTable.h"

#include <gtest/gtest.h>

#include <set>
#include <variant>
#include <vector>

using vornak::crawl::CrawlOptions;
using vornak::crawl::kDepthUpTo;
using vornak::crawl::ProgramSettings;
using vornak::crawl::UrlHistory;
using vornak::shell::changeCrawlSetting;
using vornak::shell::crawlOptionsFrom;
using vornak::shell::crawlOptionText;
using vornak::shell::findSetting;
using vornak::shell::programSettingsFrom;
using vornak::shell::setSettingText;
using vornak::shell::SettingInfo;
using vornak::shell::SettingsForCrawl;
using vornak::shell::settingsTable;
using vornak::shell::settingText;
using vornak::shell::SettingType;
using vornak::shell::TSettings;

namespace {

using CO = CrawlOptions;
using PS = ProgramSettings;
// A typed option (the depth rule, a size limit) in the key-file form it was read from.
using Reading = std::string (*)(const CO&);
using Member = std::variant<bool CO::*, std::string CO::*, Reading, bool PS::*, std::string PS::*>;

std::string depthChoice(const CO& o) {
    return std::to_string(o.depth.choice);
}
std::string depthBox(const CO& o) {
    return o.depth.boxHoldsNumber ? std::to_string(o.depth.upTo) : "(no number)";
}
std::string kilobytes(const std::optional<std::int64_t>& bytes) {
    return bytes ? std::to_string(*bytes / 1024) : "";
}
std::string minSizeBox(const CO& o) {
    return kilobytes(o.minSize.boxBytes);
}
std::string maxSizeBox(const CO& o) {
    return kilobytes(o.maxSize.boxBytes);
}
std::string connections(const CO& o) {
    return std::to_string(o.connections);
}
std::string minSizeCheck(const CO& o) {
    return o.minSize.checked ? "1" : "0";
}
std::string maxSizeCheck(const CO& o) {
    return o.maxSize.checked ? "1" : "0";
}

struct Landing {
    const char* setting;
    Member member;
};

// Which option each setting lands on, stated here independently of the settings table, so that
// a row of the table pointing at the wrong option fails.
const Landing kLandings[] = {
    {"Incoming", &CO::incomingDir},
    {"Transfer", &CO::xferDir},
    {"Depth", &depthBox},
    {"DepthCheck", &depthChoice},
    {"MinSize", &minSizeBox},
    {"MaxSize", &maxSizeBox},
    {"JPGCheck", &CO::chkJPG},
    {"GIFCheck", &CO::chkGIF},
    {"AVICheck", &CO::chkAVI},
    {"MPGCheck", &CO::chkMPG},
    {"WalkOffsite", &CO::walkOffsite},
    {"FinalOffsite", &CO::chkStayOnFinalDepth},
    {"GetClickable", &CO::chkThumbnails},
    {"ExtraLevel", &CO::chkExtraLevel},
    {"ThoroughReading", &CO::chkThorough},
    {"SkipKnown", &CO::chkSkipKnown},
    {"Connections", &connections},
    {"GetSame", &CO::chkSameName},
    {"GetTwice", &CO::getTwice},
    {"MinSizeCheck", &minSizeCheck},
    {"MaxSizeCheck", &maxSizeCheck},
    {"MaxCollision", &CO::chkMaxCollision},
    {"ReverseOrder", &CO::chkReverseOrder},
    {"DontExclude", &CO::chkDontExclude},
    {"AutoClose", &CO::chkAutoClose},
    {"AutoCreate", &PS::AutoCreate},
    {"UseSaveDir", &PS::UseSaveDir},
    {"SaveURL", &PS::SaveURL},
    {"SaveDir", &PS::SaveDir},
    {"DontRemember", &PS::DontRemember},
    {"SecureSites", &PS::SecureSites},
    {"UseProxy", &PS::UseProxy},
    {"Proxy", &PS::Proxy},
    {"ProxyPort", &PS::ProxyPort},
    {"ProxyUsername", &PS::ProxyUsername},
    {"ProxyPassword", &PS::ProxyPassword},
};

void PrintTo(const Landing& landing, std::ostream* out) {
    *out << landing.setting;
}

std::string valueAt(const Member& member, const CO& options, const PS& program) {
    return std::visit(
        [&](auto pointer) -> std::string {
            using Pointer = decltype(pointer);
            if constexpr (std::is_same_v<Pointer, bool CO::*>)
                return options.*pointer ? "1" : "0";
            else if constexpr (std::is_same_v<Pointer, Reading>)
                return pointer(options);
            else if constexpr (std::is_same_v<Pointer, std::string CO::*>)
                return options.*pointer;
            else if constexpr (std::is_same_v<Pointer, bool PS::*>)
                return program.*pointer ? "1" : "0";
            else
                return program.*pointer;
        },
        member);
}

// A value for `info` that differs from the one `settings` holds (a number for the boxes that
// are read as numbers).
std::string changedValue(const TSettings& settings, const SettingInfo& info) {
    if (std::holds_alternative<vornak::shell::CrawlOptionSetter>(info.landing) &&
        info.type() == SettingType::Text)
        return settingText(settings, info) == "7" ? "8" : "7";
    if (info.range) {
        const std::string least = std::to_string(info.range->least);
        return settingText(settings, info) == least ? std::to_string(info.range->most) : least;
    }
    switch (info.type()) {
    case SettingType::Flag:
        return settingText(settings, info) == "1" ? "0" : "1";
    case SettingType::Integer:
        return settingText(settings, info) == "-2" ? "-3" : "-2";
    default:
        return std::string("/changed/") + info.name;
    }
}

class SettingLanding : public ::testing::TestWithParam<Landing> {};
class ControlChange : public ::testing::TestWithParam<Landing> {};

// The settings a crawl window's controls show: those landing on its option set.
std::vector<Landing> crawlWindowLandings() {
    std::vector<Landing> out;
    for (const Landing& l : kLandings)
        if (l.member.index() <= 2) out.push_back(l);
    return out;
}

} // namespace

// Changing one setting changes its own option and no other, and the box writes it back.
TEST_P(SettingLanding, ReachesItsOwnOptionOnlyAndIsStoredBack) {
    const Landing& landing = GetParam();
    const SettingInfo* info = findSetting(landing.setting);
    ASSERT_NE(info, nullptr);

    const TSettings defaults;
    const CO baseOptions = crawlOptionsFrom(defaults, UrlHistory{});
    const PS baseProgram = programSettingsFrom(defaults);

    TSettings changed;
    const std::string value = changedValue(changed, *info);
    ASSERT_TRUE(setSettingText(changed, *info, value));
    const CO options = crawlOptionsFrom(changed, UrlHistory{});
    const PS program = programSettingsFrom(changed);
    for (const Landing& other : kLandings) {
        const bool same = std::string(other.setting) == landing.setting;
        const std::string want = same ? value : valueAt(other.member, baseOptions, baseProgram);
        EXPECT_EQ(valueAt(other.member, options, program), want) << other.setting;
    }

    if (landing.member.index() <= 1) {
        EXPECT_EQ(crawlOptionText(options, *info), value) << "a plain option reads back";
    } else {
        EXPECT_EQ(crawlOptionText(options, *info), std::nullopt);
    }
}

// A crawl window's control changed: its option takes the value, and its own setting is written,
// and only that one, and only when it holds another value. Another window has changed every
// other setting in the record meanwhile: those choices stand.
TEST_P(ControlChange, WritesItsOwnSettingOnly) {
    const Landing& landing = GetParam();
    const SettingInfo& info = *findSetting(landing.setting);

    TSettings settings;
    CO window = crawlOptionsFrom(settings, UrlHistory{});
    for (const SettingInfo& other : settingsTable()) {
        if (&other != &info && other.type() != SettingType::History) {
            ASSERT_TRUE(setSettingText(settings, other, changedValue(settings, other)));
        }
    }
    const TSettings before = settings;

    const std::string value = changedValue(settings, info);
    EXPECT_TRUE(changeCrawlSetting(settings, window, info, value));
    for (const SettingInfo& row : settingsTable())
        EXPECT_EQ(settingText(settings, row), &row == &info ? value : settingText(before, row))
            << row.name;
    EXPECT_EQ(valueAt(landing.member, window, PS{}), value);

    const TSettings written = settings;
    EXPECT_FALSE(changeCrawlSetting(settings, window, info, value)) << "unchanged: not written";
    for (const SettingInfo& row : settingsTable())
        EXPECT_EQ(settingText(settings, row), settingText(written, row)) << row.name;

    // The record already holds the value (another window chose it too): the option still
    // follows this window's control.
    CO behind = crawlOptionsFrom(before, UrlHistory{});
    EXPECT_FALSE(changeCrawlSetting(settings, behind, info, value));
    EXPECT_EQ(valueAt(landing.member, behind, PS{}), value);
}

INSTANTIATE_TEST_SUITE_P(EveryCrawlSetting, ControlChange,
                         ::testing::ValuesIn(crawlWindowLandings()),
                         [](const ::testing::TestParamInfo<Landing>& p) {
                             return std::string(p.param.setting);
                         });

INSTANTIATE_TEST_SUITE_P(EverySetting, SettingLanding, ::testing::ValuesIn(kLandings),
                         [](const ::testing::TestParamInfo<Landing>& p) {
                             return std::string(p.param.setting);
                         });

// The table and this test's list name the same settings, and the option set's own defaults
// agree with the settings' defaults (the save directory comes from the user's home).
TEST(CrawlSettingsBridge, TableAndDefaultsAgree) {
    std::set<std::string> inTable, inTest;
    for (const SettingInfo& info : settingsTable())
        if (info.landing.index() != 0) inTable.insert(info.name);
    for (const Landing& l : kLandings)
        inTest.insert(l.setting);
    EXPECT_EQ(inTable, inTest);

    const CO options = crawlOptionsFrom(TSettings{}, UrlHistory{});
    const PS program = programSettingsFrom(TSettings{});
    const CO freshOptions;
    PS freshProgram;
    freshProgram.SaveDir = TSettings::defaultSaveDir();
    for (const Landing& l : kLandings) {
        if (std::string(l.setting) == "Incoming" || std::string(l.setting) == "Transfer") continue;
        EXPECT_EQ(valueAt(l.member, options, program),
                  valueAt(l.member, freshOptions, freshProgram))
            << l.setting;
    }
    EXPECT_TRUE(options.chkSkipPasswordSites);
}

TEST(CrawlSettingsBridge, UrlBoxStartsWithTheHistoryAndTheDoorWritesTheRecord) {
    TSettings s;
    s.Proxy = "127.0.0.1";
    EXPECT_EQ(crawlOptionsFrom(s, UrlHistory{{"http://127.0.0.1/first", "http://127.0.0.1/second"}})
                  .urlText,
              "http://127.0.0.1/first");
    EXPECT_EQ(crawlOptionsFrom(s, UrlHistory{}).urlText, "");

    SettingsForCrawl door(s);
    EXPECT_EQ(door.programSettings().Proxy, "127.0.0.1");
    door.storeDepth("3");
    door.storeIncoming("/new");
    door.storeTransfer("/keep");
    EXPECT_EQ(s.Depth, "3");
    EXPECT_EQ(s.Incoming, "/new");
    EXPECT_EQ(s.Transfer, "/keep");
}

// The depth and size boxes are read as numbers where the text arrives. The depth box keeps its
// last whole number while it holds none (the user halfway through typing a new one), and says
// so, for Go to refuse "Up to"; a size box gives its limit only while its check box is on.
TEST(CrawlSettingsBridge, TheDepthAndSizeBoxesAreReadAsNumbersOnce) {
    TSettings settings;
    CO window = crawlOptionsFrom(settings, UrlHistory{});
    const auto type = [&](const char* name, const std::string& text) {
        changeCrawlSetting(settings, window, *findSetting(name), text);
    };
    struct DepthStep {
        const char* text;
        int upTo;
        bool holdsNumber;
    };
    const DepthStep depthSteps[] = {
        {"5", 5, true},
        {" 3\t", 3, true},
        {"", 3, false},
        {"x1", 3, false},
        {"-1", 3, false},
        {"2147483647", 3, false},
        {"2147483646", 2147483646, true},
        {"99999999999999999999", 2147483646, false},
        {"0", 0, true},
    };
    type("DepthCheck", std::to_string(kDepthUpTo));
    for (const DepthStep& step : depthSteps) {
        type("Depth", step.text);
        EXPECT_EQ(window.depth.upTo, step.upTo) << '"' << step.text << '"';
        EXPECT_EQ(window.depth.boxHoldsNumber, step.holdsNumber) << '"' << step.text << '"';
        EXPECT_EQ(window.depth.refusesGo(), !step.holdsNumber) << '"' << step.text << '"';
        EXPECT_EQ(window.depth.boxText, step.text);
        EXPECT_EQ(settings.Depth, step.text) << "stored as typed";
    }
    EXPECT_EQ(window.depth.maxPageDepth(), 1);

    struct SizeStep {
        const char* text;
        std::optional<std::int64_t> bytes;
    };
    const SizeStep sizeSteps[] = {
        {"12", 12 * 1024},
        {" 8 ", 8 * 1024},
        {"", std::nullopt},
        {"8k", std::nullopt},
        {"-1", std::nullopt},
        {"9007199254740991", std::int64_t{9007199254740991} * 1024},
        {"9007199254740992", std::nullopt},
    };
    type("MinSizeCheck", "1");
    for (const SizeStep& step : sizeSteps) {
        type("MinSize", step.text);
        EXPECT_EQ(window.minSize.bytes(), step.bytes) << '"' << step.text << '"';
        EXPECT_EQ(settings.MinSize, step.text) << "stored as typed";
    }
    type("MinSize", "12");
    type("MinSizeCheck", "0");
    EXPECT_EQ(window.minSize.bytes(), std::nullopt) << "off: no limit";
    type("MinSizeCheck", "1");
    EXPECT_EQ(window.minSize.bytes(), 12 * 1024);
    EXPECT_EQ(window.maxSize.bytes(), std::nullopt);
}

// "Requests at once per site" holds a whole number from 1 to 8: any other text changes neither
// the record nor the window's option.
TEST(CrawlSettingsBridge, TheConnectionsSettingHoldsOnlyOneToEight) {
    const SettingInfo& info = *findSetting("Connections");
    struct Step {
        const char* text;
        bool taken;
    };
    const Step steps[] = {{"1", true},   {"8", true},  {"0", false},  {"9", false},
                          {"-1", false}, {"x", false}, {"3x", false}, {"", false}};
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string("\"") + step.text + '"');
        TSettings settings;
        CO window = crawlOptionsFrom(settings, UrlHistory{});
        EXPECT_EQ(setSettingText(settings, info, step.text), step.taken);
        EXPECT_EQ(settings.Connections, step.taken ? std::stoi(step.text) : 6);
        vornak::shell::applyCrawlSetting(window, info, step.text);
        EXPECT_EQ(window.connections, step.taken ? std::stoi(step.text) : 6);
    }
}
