#include "shell/CrawlSettingsBridge.h"

#include <gtest/gtest.h>

using vornak::crawl::CrawlOptions;
using vornak::crawl::UrlHistory;
using vornak::shell::crawlOptionsFrom;
using vornak::shell::programSettingsFrom;
using vornak::shell::SettingsForCrawl;
using vornak::shell::storeCrawlOptions;
using vornak::shell::TSettings;

namespace {

struct FlagPair {
    const char* setting;
    bool TSettings::*field;
    bool CrawlOptions::*option;
};

const FlagPair kFlags[] = {
    {"JPGCheck", &TSettings::JPGCheck, &CrawlOptions::chkJPG},
    {"GIFCheck", &TSettings::GIFCheck, &CrawlOptions::chkGIF},
    {"AVICheck", &TSettings::AVICheck, &CrawlOptions::chkAVI},
    {"MPGCheck", &TSettings::MPGCheck, &CrawlOptions::chkMPG},
    {"WalkOffsite", &TSettings::WalkOffsite, &CrawlOptions::walkOffsite},
    {"FinalOffsite", &TSettings::FinalOffsite, &CrawlOptions::chkStayOnFinalDepth},
    {"GetClickable", &TSettings::GetClickable, &CrawlOptions::chkThumbnails},
    {"ExtraLevel", &TSettings::ExtraLevel, &CrawlOptions::chkExtraLevel},
    {"GetSame", &TSettings::GetSame, &CrawlOptions::chkSameName},
    {"GetTwice", &TSettings::GetTwice, &CrawlOptions::getTwice},
    {"MinSizeCheck", &TSettings::MinSizeCheck, &CrawlOptions::chkMinSize},
    {"MaxSizeCheck", &TSettings::MaxSizeCheck, &CrawlOptions::chkMaxSize},
    {"MaxCollision", &TSettings::MaxCollision, &CrawlOptions::chkMaxCollision},
    {"ReverseOrder", &TSettings::ReverseOrder, &CrawlOptions::chkReverseOrder},
    {"DontExclude", &TSettings::DontExclude, &CrawlOptions::chkDontExclude},
    {"AutoClose", &TSettings::AutoClose, &CrawlOptions::chkAutoClose},
};

} // namespace

// Each box follows its own setting and no other, in both directions; the defaults agree.
TEST(CrawlSettingsBridge, EveryBoxFollowsItsOwnSetting) {
    const CrawlOptions fresh;
    const TSettings defaults;
    const CrawlOptions fromDefaults = crawlOptionsFrom(defaults, UrlHistory{});
    for (const FlagPair& f : kFlags) {
        SCOPED_TRACE(f.setting);
        EXPECT_EQ(fromDefaults.*f.option, fresh.*f.option) << "the same default on both sides";

        TSettings changed;
        changed.*f.field = !(changed.*f.field);
        CrawlOptions options = crawlOptionsFrom(changed, UrlHistory{});
        for (const FlagPair& g : kFlags)
            EXPECT_EQ(options.*g.option, &g == &f ? !(fresh.*g.option) : fresh.*g.option) << g.setting;

        TSettings back;
        storeCrawlOptions(options, back);
        EXPECT_EQ(back.*f.field, changed.*f.field);
    }
    EXPECT_TRUE(fromDefaults.chkSkipPasswordSites);
    EXPECT_EQ(fromDefaults.depthCheck, fresh.depthCheck);
    EXPECT_EQ(fromDefaults.recurseDepth, fresh.recurseDepth);
}

TEST(CrawlSettingsBridge, TextsDepthAndProgramSettings) {
    TSettings s;
    s.Incoming = "/in";
    s.Transfer = "/keep";
    s.Depth = "7";
    s.DepthCheck = -2;
    s.MinSize = "5";
    s.MaxSize = "50";
    s.Proxy = "127.0.0.1";
    s.ProxyPassword = "pw";
    s.UseProxy = true;
    s.AutoCreate = false;
    CrawlOptions o = crawlOptionsFrom(s, UrlHistory{{"http://127.0.0.1/first", "http://127.0.0.1/second"}});
    EXPECT_EQ(o.urlText, "http://127.0.0.1/first");
    EXPECT_EQ(o.incomingDir, "/in");
    EXPECT_EQ(o.xferDir, "/keep");
    EXPECT_EQ(o.recurseDepth, "7");
    EXPECT_EQ(o.depthCheck, -2);
    EXPECT_EQ(o.minSize, "5");
    EXPECT_EQ(o.maxSize, "50");

    TSettings back;
    storeCrawlOptions(o, back);
    EXPECT_EQ(back.Incoming, "/in");
    EXPECT_EQ(back.DepthCheck, -2);
    EXPECT_EQ(back.MaxSize, "50");

    SettingsForCrawl door(s);
    auto p = door.programSettings();
    EXPECT_TRUE(p.UseProxy);
    EXPECT_FALSE(p.AutoCreate);
    EXPECT_EQ(p.Proxy, "127.0.0.1");
    EXPECT_EQ(p.ProxyPassword, "pw");
    EXPECT_EQ(p.SaveDir, s.SaveDir);
    door.storeDepth("3");
    door.storeIncoming("/new");
    EXPECT_EQ(s.Depth, "3");
    EXPECT_EQ(s.Incoming, "/new");
}
