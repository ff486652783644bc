#include "shell/CrawlSettingsBridge.h"

namespace vornak::shell {

crawl::CrawlOptions crawlOptionsFrom(const TSettings& s, const crawl::UrlHistory& history) {
    crawl::CrawlOptions o;
    o.urlText = history.items.empty() ? std::string() : history.items.front();
    o.incomingDir = s.Incoming;
    o.xferDir = s.Transfer;
    o.depthCheck = s.DepthCheck;
    o.recurseDepth = s.Depth;
    o.chkJPG = s.JPGCheck;
    o.chkGIF = s.GIFCheck;
    o.chkAVI = s.AVICheck;
    o.chkMPG = s.MPGCheck;
    o.walkOffsite = s.WalkOffsite;
    o.chkStayOnFinalDepth = s.FinalOffsite;
    o.chkThumbnails = s.GetClickable;
    o.chkExtraLevel = s.ExtraLevel;
    o.chkSameName = s.GetSame;
    o.getTwice = s.GetTwice;
    o.chkMinSize = s.MinSizeCheck;
    o.minSize = s.MinSize;
    o.chkMaxSize = s.MaxSizeCheck;
    o.maxSize = s.MaxSize;
    o.chkMaxCollision = s.MaxCollision;
    o.chkReverseOrder = s.ReverseOrder;
    o.chkDontExclude = s.DontExclude;
    o.chkAutoClose = s.AutoClose;
    o.chkSkipPasswordSites = true;
    return o;
}

void storeCrawlOptions(const crawl::CrawlOptions& o, TSettings& s) {
    s.Incoming = o.incomingDir;
    s.Transfer = o.xferDir;
    s.DepthCheck = o.depthCheck;
    s.Depth = o.recurseDepth;
    s.JPGCheck = o.chkJPG;
    s.GIFCheck = o.chkGIF;
    s.AVICheck = o.chkAVI;
    s.MPGCheck = o.chkMPG;
    s.WalkOffsite = o.walkOffsite;
    s.FinalOffsite = o.chkStayOnFinalDepth;
    s.GetClickable = o.chkThumbnails;
    s.ExtraLevel = o.chkExtraLevel;
    s.GetSame = o.chkSameName;
    s.GetTwice = o.getTwice;
    s.MinSizeCheck = o.chkMinSize;
    s.MinSize = o.minSize;
    s.MaxSizeCheck = o.chkMaxSize;
    s.MaxSize = o.maxSize;
    s.MaxCollision = o.chkMaxCollision;
    s.ReverseOrder = o.chkReverseOrder;
    s.DontExclude = o.chkDontExclude;
    s.AutoClose = o.chkAutoClose;
}

crawl::ProgramSettings programSettingsFrom(const TSettings& s) {
    crawl::ProgramSettings p;
    p.AutoCreate = s.AutoCreate;
    p.UseSaveDir = s.UseSaveDir;
    p.SaveURL = s.SaveURL;
    p.SaveDir = s.SaveDir;
    p.DontRemember = s.DontRemember;
    p.UseProxy = s.UseProxy;
    p.Proxy = s.Proxy;
    p.ProxyPort = s.ProxyPort;
    p.ProxyUsername = s.ProxyUsername;
    p.ProxyPassword = s.ProxyPassword;
    return p;
}

} // namespace vornak::shell
