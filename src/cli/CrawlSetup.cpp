#include "cli/CrawlSetup.h"

namespace vornak::cli {

namespace {

template <typename T> void overlay(const std::optional<T>& given, T& target) {
    if (given) target = *given;
}

} // namespace

void applyArguments(const CrawlArguments& args, crawl::CrawlOptions& options,
                    crawl::ProgramSettings& program) {
    options.urlText = args.url;
    if (args.incoming) {
        options.incomingDir = *args.incoming;
        program.UseSaveDir = false;
    }
    overlay(args.transfer, options.xferDir);
    overlay(args.depthCheck, options.depthCheck);
    overlay(args.recurseDepth, options.recurseDepth);
    overlay(args.jpg, options.chkJPG);
    overlay(args.gif, options.chkGIF);
    overlay(args.avi, options.chkAVI);
    overlay(args.mpg, options.chkMPG);
    overlay(args.walkOffsite, options.walkOffsite);
    overlay(args.offsiteExceptFinal, options.chkStayOnFinalDepth);
    overlay(args.skipClickable, options.chkThumbnails);
    overlay(args.extraLevel, options.chkExtraLevel);
    overlay(args.skipExisting, options.chkSameName);
    if (args.minSizeKb) {
        options.chkMinSize = true;
        options.minSize = *args.minSizeKb;
    }
    if (args.maxSizeKb) {
        options.chkMaxSize = true;
        options.maxSize = *args.maxSizeKb;
    }
    overlay(args.crcPrefix, options.chkMaxCollision);
    overlay(args.reverse, options.chkReverseOrder);
    if (args.useExclusions) options.chkDontExclude = !*args.useExclusions;
    if (args.askPassword) options.chkSkipPasswordSites = !*args.askPassword;
    if (args.yes) program.AutoCreate = true;
    if (args.proxy) {
        program.UseProxy = true;
        const std::string& proxy = *args.proxy;
        // HOST[:PORT]; a bare host uses the usual HTTP port.
        auto colon = proxy.rfind(':');
        if (colon != std::string::npos && proxy.find(']') == std::string::npos) {
            program.Proxy = proxy.substr(0, colon);
            program.ProxyPort = proxy.substr(colon + 1);
        } else {
            program.Proxy = proxy;
            program.ProxyPort = "80";
        }
    }
    overlay(args.proxyUser, program.ProxyUsername);
    overlay(args.proxyPassword, program.ProxyPassword);
}

} // namespace vornak::cli
