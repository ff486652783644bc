#include "shell/CrawlSettingsBridge.h"
#include "shell/SettingsTable.h"

#include <gtest/gtest.h>

#include <set>
#include <variant>

using vornak::crawl::CrawlOptions;
using vornak::crawl::ProgramSettings;
using vornak::crawl::UrlHistory;
using vornak::shell::crawlOptionsFrom;
using vornak::shell::findSetting;
using vornak::shell::programSettingsFrom;
using vornak::shell::setSettingText;
using vornak::shell::SettingInfo;
using vornak::shell::SettingsForCrawl;
using vornak::shell::settingsTable;
using vornak::shell::settingText;
using vornak::shell::SettingType;
using vornak::shell::storeCrawlOptions;
using vornak::shell::TSettings;

namespace {

using CO = CrawlOptions;
using PS = ProgramSettings;
using Member =
    std::variant<bool CO::*, std::string CO::*, int CO::*, bool PS::*, std::string PS::*>;

struct Landing {
    const char* setting;
    Member member;
};

// Which option each setting lands on, stated here independently of the settings table, so that
// a row of the table pointing at the wrong option fails.
const Landing kLandings[] = {
    {"Incoming", &CO::incomingDir},
    {"Transfer", &CO::xferDir},
    {"Depth", &CO::recurseDepth},
    {"DepthCheck", &CO::depthCheck},
    {"MinSize", &CO::minSize},
    {"MaxSize", &CO::maxSize},
    {"JPGCheck", &CO::chkJPG},
    {"GIFCheck", &CO::chkGIF},
    {"AVICheck", &CO::chkAVI},
    {"MPGCheck", &CO::chkMPG},
    {"WalkOffsite", &CO::walkOffsite},
    {"FinalOffsite", &CO::chkStayOnFinalDepth},
    {"GetClickable", &CO::chkThumbnails},
    {"ExtraLevel", &CO::chkExtraLevel},
    {"ThoroughReading", &CO::chkThorough},
    {"GetSame", &CO::chkSameName},
    {"GetTwice", &CO::getTwice},
    {"MinSizeCheck", &CO::chkMinSize},
    {"MaxSizeCheck", &CO::chkMaxSize},
    {"MaxCollision", &CO::chkMaxCollision},
    {"ReverseOrder", &CO::chkReverseOrder},
    {"DontExclude", &CO::chkDontExclude},
    {"AutoClose", &CO::chkAutoClose},
    {"AutoCreate", &PS::AutoCreate},
    {"UseSaveDir", &PS::UseSaveDir},
    {"SaveURL", &PS::SaveURL},
    {"SaveDir", &PS::SaveDir},
    {"DontRemember", &PS::DontRemember},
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
            else if constexpr (std::is_same_v<Pointer, int CO::*>)
                return std::to_string(options.*pointer);
            else if constexpr (std::is_same_v<Pointer, std::string CO::*>)
                return options.*pointer;
            else if constexpr (std::is_same_v<Pointer, bool PS::*>)
                return program.*pointer ? "1" : "0";
            else
                return program.*pointer;
        },
        member);
}

// A value for `info` that differs from the one `settings` holds.
std::string changedValue(const TSettings& settings, const SettingInfo& info) {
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

    if (landing.member.index() <= 2) {
        TSettings back;
        storeCrawlOptions(options, back);
        EXPECT_EQ(settingText(back, *info), value);
    }
}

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
