/*
 * Round-trips TSettings through its key file under a temporary HOME, and checks how load reacts to
 * missing, mistyped, zero, empty and damaged values. loadOrderView is the test's own list of every
 * non-history value in load order, and loadPosition maps it into the full order, which has the
 * eight history items between DepthCheck and UpdateServer. That lets a test work out which values
 * a stopped load read and which kept their earlier contents. customised moves every value away
 * from its default. SettingsTest saves it, edits the stored values with KeyFile or rewrites the
 * file, then loads into a record prepared by beforeLoad.
 */
#include "shell/Settings.h"
#include "platform/AtomicFile.h"
#include "platform/KeyFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

using vornak::crawl::UrlHistory;
using vornak::platform::KeyFile;
using vornak::platform::readWholeFile;
using vornak::shell::TSettings;

namespace {

// Every value of the key except the history, in load order, as (name, value as text). This is
// the test's own statement of the load order, independent of the settings table. The history
// ("Item0".."Item7") is read between "DepthCheck" and "UpdateServer".
std::vector<std::pair<std::string, std::string>> loadOrderView(const TSettings& s) {
    // Flags and integers become text, so the whole view compares as one vector of name and value
    // pairs, and a failure names the value.
    auto b = [](bool v) { return std::string(v ? "1" : "0"); };
    auto i = [](std::int32_t v) { return std::to_string(v); };
    return {
        {"Incoming", s.Incoming},
        {"Transfer", s.Transfer},
        {"Proxy", s.Proxy},
        {"ProxyPort", s.ProxyPort},
        {"ProxyUsername", s.ProxyUsername},
        {"ProxyPassword", s.ProxyPassword},
        {"SaveDir", s.SaveDir},
        {"Depth", s.Depth},
        {"MinSize", s.MinSize},
        {"MaxSize", s.MaxSize},
        {"UseProxy", b(s.UseProxy)},
        {"fitToScreen", b(s.fitToScreen)},
        {"SaveURL", b(s.SaveURL)},
        {"UseSaveDir", b(s.UseSaveDir)},
        {"AVICheck", b(s.AVICheck)},
        {"MPGCheck", b(s.MPGCheck)},
        {"GIFCheck", b(s.GIFCheck)},
        {"JPGCheck", b(s.JPGCheck)},
        {"WalkOffsite", b(s.WalkOffsite)},
        {"GetTwice", b(s.GetTwice)},
        {"GetSame", b(s.GetSame)},
        {"GetClickable", b(s.GetClickable)},
        {"MinSizeCheck", b(s.MinSizeCheck)},
        {"MaxSizeCheck", b(s.MaxSizeCheck)},
        {"AutoCreate", b(s.AutoCreate)},
        {"ExtraLevel", b(s.ExtraLevel)},
        {"AutoClose", b(s.AutoClose)},
        {"OpenImageViewer", b(s.OpenImageViewer)},
        {"OpenWebsite", b(s.OpenWebsite)},
        {"OpenBrowser", b(s.OpenBrowser)},
        {"MaxCollision", b(s.MaxCollision)},
        {"FinalOffsite", b(s.FinalOffsite)},
        {"ReverseOrder", b(s.ReverseOrder)},
        {"DontExclude", b(s.DontExclude)},
        {"DontRemember", b(s.DontRemember)},
        {"Top", i(s.Top)},
        {"Left", i(s.Left)},
        {"Height", i(s.Height)},
        {"Width", i(s.Width)},
        {"WindowState", i(s.WindowState)},
        {"DepthCheck", i(s.DepthCheck)},
        {"UpdateServer", s.UpdateServer},
        {"HomePage", s.HomePage},
        {"ThoroughReading", b(s.ThoroughReading)},
        {"SecureSites", b(s.SecureSites)},
        {"SkipKnown", b(s.SkipKnown)},
        {"Connections", i(s.Connections)},
    };
}
// Indices into loadOrderView: Depth at 7, DepthCheck at 40, and UpdateServer, the first value read
// after the history, at 41.
constexpr size_t kDepthAt = 7, kDepthCheckAt = 40, kFirstAfterHistory = 41;

// Where a value of loadOrderView stands in the whole load order, history included.
size_t loadPosition(size_t viewIndex) {
    // Values from UpdateServer on move past the eight history items: view index 41 is load
    // position 49, while DepthCheck at 40 stays at 40.
    return viewIndex < kFirstAfterHistory ? viewIndex : viewIndex + 8;
}

// Every field away from its default, and eight history entries.
TSettings customised() {
    TSettings s;
    s.Incoming = "/in coming";
    s.Transfer = "/trans\xe9r";
    s.Proxy = "127.0.0.1";
    s.ProxyPort = "3128";
    s.ProxyUsername = "me";
    // A backslash, an equals sign and a newline in the password make the round trip check that the
    // key file keeps such text as it was.
    s.ProxyPassword = "p\\a=ss\nword";
    s.SaveDir = "/save";
    s.Depth = "5";
    s.MinSize = "10";
    s.MaxSize = "900";
    // Each flag is flipped rather than set, so it differs from its default whichever way that
    // default points.
    for (bool* flag :
         {&s.UseProxy,        &s.fitToScreen,  &s.SaveURL,         &s.UseSaveDir,   &s.AVICheck,
          &s.MPGCheck,        &s.GIFCheck,     &s.JPGCheck,        &s.WalkOffsite,  &s.GetTwice,
          &s.GetSame,         &s.GetClickable, &s.MinSizeCheck,    &s.MaxSizeCheck, &s.AutoCreate,
          &s.ExtraLevel,      &s.AutoClose,    &s.OpenImageViewer, &s.OpenWebsite,  &s.OpenBrowser,
          &s.MaxCollision,    &s.FinalOffsite, &s.ReverseOrder,    &s.DontExclude,  &s.DontRemember,
          &s.ThoroughReading, &s.SecureSites,  &s.SkipKnown})
        *flag = !*flag;
    s.Top = 31;
    s.Left = 32;
    s.Height = 433;
    s.Width = 634;
    s.WindowState = 2;
    // DepthCheck 1 and Connections 3 differ from what a first load gives, 0 and 6.
    s.DepthCheck = 1;
    s.Connections = 3;
    s.UpdateServer = "http://127.0.0.1:1/updates/";
    s.HomePage = "http://127.0.0.1:2/home.html";
    return s;
}

UrlHistory historyOf(int count) {
    UrlHistory h;
    for (int n = 0; n < count; ++n)
        h.items.push_back("http://127.0.0.1/page" + std::to_string(n));
    return h;
}

class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_key = m_dir.path().toStdString() + "/settings.reg";
        // HOME is saved and replaced because the directory defaults for Incoming, Transfer and
        // SaveDir are built from it. TearDown puts it back, or unsets it if it was not set.
        m_savedHome =
            std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
        ::setenv("HOME", m_dir.path().toStdString().c_str(), 1);
        ::setenv("VORNAK_REGISTRY", m_key.c_str(), 1);
    }
    void TearDown() override {
        if (m_savedHome)
            ::setenv("HOME", m_savedHome->c_str(), 1);
        else
            ::unsetenv("HOME");
    }

    // A fresh record as the frame would have it before loading: its own bounds set.
    static TSettings beforeLoad() {
        TSettings s;
        // Bounds away from the defaults show whether a load overwrote them or left them as the
        // frame set them.
        s.Top = 1;
        s.Left = 2;
        s.Height = 300;
        s.Width = 400;
        return s;
    }
    std::string fileBytes() const {
        std::string data;
        EXPECT_TRUE(readWholeFile(m_key, data));
        return data;
    }
    std::vector<KeyFile::Value> storedValues() const {
        auto values = KeyFile::parse(fileBytes());
        EXPECT_TRUE(values.has_value());
        return values.value_or(std::vector<KeyFile::Value>{});
    }
    void saveCustomised(int historyCount = 8) {
        TSettings s = customised();
        UrlHistory h = historyOf(historyCount);
        KeyFile key;
        // Opening with the second argument true and closing again leaves a key file in place;
        // without one, save returns NoKey and writes nothing.
        ASSERT_TRUE(key.open(m_key, true));
        key.close();
        ASSERT_EQ(s.save(m_key, h), TSettings::SaveResult::Saved);
    }

    QTemporaryDir m_dir;
    std::string m_key;
    std::optional<std::string> m_savedHome;
};

} // namespace

TEST_F(SettingsTest, FirstRunGivesDefaultsAndTheExampleUrl) {
    TSettings s = beforeLoad();
    UrlHistory h;
    TSettings::LoadResult r = s.load(m_key, h);

    // Missing text values do not end the load; the first missing flag does, so stoppedAt names
    // UseProxy, and everything from it on keeps its earlier contents.
    EXPECT_EQ(r.stoppedAt, "UseProxy") << "the first flag read finds nothing";
    const std::string home = m_dir.path().toStdString();
    EXPECT_EQ(s.Incoming, home + "/My Images/temp");
    EXPECT_EQ(s.Transfer, home + "/My Images/keep");
    EXPECT_EQ(s.SaveDir, home + "/My Images");
    EXPECT_EQ(s.Depth, "2");
    EXPECT_EQ(s.DepthCheck, 0);

    // DepthCheck reads 0 because the stop falls after Depth and before DepthCheck; every other
    // value keeps what beforeLoad gave it, the directory defaults included.
    TSettings expected = beforeLoad(); // member defaults, directory defaults, the frame's bounds
    expected.DepthCheck = 0;
    EXPECT_EQ(loadOrderView(s), loadOrderView(expected));
    EXPECT_EQ(h.items, std::vector<std::string>{TSettings::kExampleUrl});
    EXPECT_EQ(s.UpdateServer, "http://www.vornak.example/");
    EXPECT_EQ(s.HomePage, "http://www.vornak.example/");

    struct stat st {};
    ASSERT_EQ(::stat(m_key.c_str(), &st), 0) << "the first load creates the key";
    // Only the owner may read and write the key.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsTest, SaveThenLoadRestoresEveryValueInSaveOrder) {
    saveCustomised();
    // Save order differs from load order: DepthCheck follows Depth, AutoCreate comes before the
    // file-type flags, MaxSizeCheck precedes MinSizeCheck, and fitToScreen comes just before the
    // window bounds.
    const std::vector<std::string> saveOrder = {
        "Incoming",      "Transfer",      "Proxy",           "ProxyPort",
        "ProxyUsername", "ProxyPassword", "SaveDir",         "Depth",
        "DepthCheck",    "MinSize",       "MaxSize",         "UseProxy",
        "SaveURL",       "UseSaveDir",    "AutoCreate",      "AVICheck",
        "MPGCheck",      "GIFCheck",      "JPGCheck",        "WalkOffsite",
        "GetTwice",      "GetSame",       "GetClickable",    "ExtraLevel",
        "MaxSizeCheck",  "MinSizeCheck",  "ReverseOrder",    "DontExclude",
        "DontRemember",  "AutoClose",     "OpenImageViewer", "OpenWebsite",
        "OpenBrowser",   "MaxCollision",  "FinalOffsite",    "fitToScreen",
        "Top",           "Left",          "Height",          "Width",
        "WindowState",   "Item0",         "Item1",           "Item2",
        "Item3",         "Item4",         "Item5",           "Item6",
        "Item7",         "UpdateServer",  "HomePage",        "ThoroughReading",
        "SecureSites",   "SkipKnown",     "Connections"};
    std::vector<std::string> written;
    for (const KeyFile::Value& v : storedValues())
        written.push_back(v.name);
    EXPECT_EQ(written, saveOrder) << "a key that starts empty lists values in first-write order";

    TSettings s = beforeLoad();
    UrlHistory h;
    // An empty stoppedAt means every value was read.
    EXPECT_EQ(s.load(m_key, h).stoppedAt, "");
    EXPECT_EQ(loadOrderView(s), loadOrderView(customised()));
    EXPECT_EQ(h.items, historyOf(8).items);

    struct stat st {};
    ASSERT_EQ(::stat(m_key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// For every value in load order: stored with the wrong type, it ends the reading right there.
// Everything before it is loaded, everything after keeps its default, and DepthCheck is 0
// exactly when the stop comes after "Depth" and before "DepthCheck".
TEST_F(SettingsTest, AValueOfTheWrongTypeStopsTheLoadAtThatValue) {
    saveCustomised();
    const auto full = loadOrderView(customised());
    const UrlHistory fullHistory = historyOf(8);
    const auto fallback = loadOrderView(beforeLoad());
    const std::string pristine = fileBytes();

    std::vector<std::string> names;
    // names rebuilds the full load order by putting Item0 to Item7 before UpdateServer, so stop is
    // a load position that loadPosition results can be compared with.
    for (size_t n = 0; n < full.size(); ++n) {
        if (n == kFirstAfterHistory)
            for (int item = 0; item < 8; ++item)
                names.push_back("Item" + std::to_string(item));
        names.push_back(full[n].first);
    }
    for (size_t stop = 0; stop < names.size(); ++stop) {
        const std::string& name = names[stop];
        SCOPED_TRACE(name);
        // Each round starts again from the saved bytes, so only one value is ever mistyped.
        ASSERT_TRUE(vornak::platform::replaceFileAtomically(m_key, pristine, 0600u));
        {
            KeyFile key;
            ASSERT_TRUE(key.open(m_key, false));
            std::int32_t probe = 0;
            // A value that reads as an integer is rewritten as text, and any other, history items
            // included, as the integer 1, so it has the wrong type either way.
            if (key.readInteger(name, probe))
                ASSERT_TRUE(key.writeText(name, "1"));
            else
                ASSERT_TRUE(key.writeInteger(name, 1));
        }

        TSettings s = beforeLoad();
        UrlHistory h;
        EXPECT_EQ(s.load(m_key, h).stoppedAt, name);
        const auto got = loadOrderView(s);
        for (size_t n = 0; n < got.size(); ++n) {
            // Values read before the stop keep the customised text; the rest keep beforeLoad's.
            // For example, a stop at UpdateServer, load position 49, gives the customised values
            // for view indices 0 to 40.
            std::string want = loadPosition(n) < stop ? full[n].second : fallback[n].second;
            // DepthCheck is the exception: a stop at or before Depth leaves it 1, and a stop after
            // Depth and at or before DepthCheck leaves it 0. For example, a stop at UseProxy,
            // position 10, gives 0.
            if (n == kDepthCheckAt && stop <= kDepthCheckAt) want = stop > kDepthAt ? "0" : "1";
            EXPECT_EQ(got[n].second, want) << got[n].first;
        }
        std::vector<std::string> wantHistory;
        // History items before the stop are kept, and with none kept the history is the example
        // URL alone. For example, a stop at Item3, position 44, keeps items 0 to 2.
        for (size_t item = 0; item < 8 && kFirstAfterHistory + item < stop; ++item)
            wantHistory.push_back(fullHistory.items[item]);
        if (wantHistory.empty()) wantHistory.push_back(TSettings::kExampleUrl);
        EXPECT_EQ(h.items, wantHistory);
    }
}

// Keys written before the web addresses were settings lack them: they read their defaults, and
// so does an address stored empty.
TEST_F(SettingsTest, MissingOrEmptyAddressesReadTheirDefaults) {
    saveCustomised();
    std::vector<KeyFile::Value> values = storedValues();
    // UpdateServer is removed and HomePage is stored empty; neither ends the load, and both read
    // their defaults.
    std::erase_if(values, [](const KeyFile::Value& v) { return v.name == "UpdateServer"; });
    for (KeyFile::Value& v : values)
        if (v.name == "HomePage") v.text.clear();
    ASSERT_TRUE(vornak::platform::replaceFileAtomically(m_key, KeyFile::serialize(values), 0600u));

    TSettings s = beforeLoad();
    UrlHistory h;
    EXPECT_EQ(s.load(m_key, h).stoppedAt, "");
    EXPECT_EQ(s.UpdateServer, TSettings::kDefaultUpdateServer);
    EXPECT_EQ(s.HomePage, TSettings::kDefaultHomePage);
    EXPECT_EQ(s.ProxyPassword, customised().ProxyPassword);
    EXPECT_EQ(h.items, historyOf(8).items);
}

// Keys written before thorough reading was an option lack it: everything else loads, and the
// option is off.
TEST_F(SettingsTest, KeyWithoutThoroughReadingLoadsEverythingAndReadsItOff) {
    saveCustomised();
    std::vector<KeyFile::Value> values = storedValues();
    // A missing ThoroughReading ends the load there, unlike a missing address.
    std::erase_if(values, [](const KeyFile::Value& v) { return v.name == "ThoroughReading"; });
    ASSERT_TRUE(vornak::platform::replaceFileAtomically(m_key, KeyFile::serialize(values), 0600u));

    TSettings s = beforeLoad();
    UrlHistory h;
    EXPECT_EQ(s.load(m_key, h).stoppedAt, "ThoroughReading");
    TSettings expected = customised();
    expected.ThoroughReading = false;
    expected.SecureSites = false; // read after it: loading stopped before it
    expected.SkipKnown = false;
    expected.Connections = 6;
    EXPECT_EQ(loadOrderView(s), loadOrderView(expected));
    EXPECT_EQ(h.items, historyOf(8).items);
}

// "Requests at once per site" is a whole number from 1 to 8. A key written before it existed
// lacks it, and one edited by hand may hold any number: both read the default, and everything
// else loads.
TEST_F(SettingsTest, ConnectionsOutsideOneToEightReadTheDefault) {
    saveCustomised();
    const std::string pristine = fileBytes();
    struct Case {
        const char* name;
        std::optional<std::int32_t> stored; // nothing: the value is missing
        std::int32_t read;
        const char* stoppedAt;
    };
    // A stored value outside 1 to 8 reads 6 without ending the load; only a missing one ends it.
    // Connections is read last, so every other value still loads.
    const Case cases[] = {
        {"least", 1, 1, ""},
        {"most", 8, 8, ""},
        {"zero", 0, 6, ""},
        {"nine", 9, 6, ""},
        {"negative", -1, 6, ""},
        {"huge", 2147483647, 6, ""},
        {"missing", std::nullopt, 6, "Connections"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the saved bytes without Connections, and writes it back only when
        // the case stores one.
        std::vector<KeyFile::Value> values = *KeyFile::parse(pristine);
        std::erase_if(values, [](const KeyFile::Value& v) { return v.name == "Connections"; });
        ASSERT_TRUE(
            vornak::platform::replaceFileAtomically(m_key, KeyFile::serialize(values), 0600u));
        if (c.stored) {
            KeyFile key;
            ASSERT_TRUE(key.open(m_key, false));
            ASSERT_TRUE(key.writeInteger("Connections", *c.stored));
        }

        TSettings s = beforeLoad();
        UrlHistory h;
        EXPECT_EQ(s.load(m_key, h).stoppedAt, c.stoppedAt);
        TSettings expected = customised();
        expected.Connections = c.read;
        EXPECT_EQ(loadOrderView(s), loadOrderView(expected));
        EXPECT_EQ(h.items, historyOf(8).items);
    }
}

TEST_F(SettingsTest, KeyWithoutReverseOrderLoadsEverythingBeforeIt) {
    saveCustomised();
    std::vector<KeyFile::Value> values = storedValues();
    std::erase_if(values, [](const KeyFile::Value& v) { return v.name == "ReverseOrder"; });
    ASSERT_TRUE(vornak::platform::replaceFileAtomically(m_key, KeyFile::serialize(values), 0600u));

    TSettings s = beforeLoad();
    UrlHistory h;
    // The load ends at ReverseOrder, so it and everything read after it keep what beforeLoad gave
    // them: the bounds, WindowState, DepthCheck and the history.
    EXPECT_EQ(s.load(m_key, h).stoppedAt, "ReverseOrder");
    const TSettings c = customised();
    EXPECT_EQ(s.ProxyPassword, c.ProxyPassword);
    EXPECT_EQ(s.FinalOffsite, c.FinalOffsite) << "the flag just before it";
    EXPECT_FALSE(s.ReverseOrder);
    EXPECT_TRUE(s.DontExclude);
    EXPECT_FALSE(s.DontRemember);
    EXPECT_EQ(s.Top, 1) << "the frame keeps its bounds from before loading";
    EXPECT_EQ(s.Width, 400);
    EXPECT_EQ(s.WindowState, 0);
    EXPECT_EQ(s.DepthCheck, 0);
    EXPECT_EQ(h.items, std::vector<std::string>{TSettings::kExampleUrl});
}

TEST_F(SettingsTest, StoredZeroReadsAsEmptyInTheTenTextValuesOnly) {
    saveCustomised();
    {
        KeyFile key;
        ASSERT_TRUE(key.open(m_key, false));
        // Ten text values and the first history item are stored as the text 0, and the second
        // history item as empty text.
        for (const char* name :
             {"Incoming", "Transfer", "Proxy", "ProxyPort", "ProxyUsername", "ProxyPassword",
              "SaveDir", "Depth", "MinSize", "MaxSize", "Item0"})
            ASSERT_TRUE(key.writeText(name, "0"));
        ASSERT_TRUE(key.writeText("Item1", ""));
    }
    TSettings s = beforeLoad();
    UrlHistory h;
    s.load(m_key, h);
    // A stored 0 reads as empty. Incoming, Transfer, SaveDir and Depth then take their defaults,
    // Depth's being 2, while the other six stay empty.
    EXPECT_EQ(s.Incoming, TSettings::defaultIncoming());
    EXPECT_EQ(s.Transfer, TSettings::defaultTransfer());
    EXPECT_EQ(s.SaveDir, TSettings::defaultSaveDir());
    EXPECT_EQ(s.Depth, "2");
    for (const std::string* stayEmpty :
         {&s.Proxy, &s.ProxyPort, &s.ProxyUsername, &s.ProxyPassword, &s.MinSize, &s.MaxSize})
        EXPECT_EQ(*stayEmpty, "");
    ASSERT_EQ(h.items.size(), 7u) << "an empty history value is skipped";
    EXPECT_EQ(h.items[0], "0") << "history values are read as stored";
    EXPECT_EQ(h.items[1], "http://127.0.0.1/page2");
}

TEST_F(SettingsTest, HistoryBeyondEightIsWrittenButNotReadBack) {
    // Eleven items are saved, so Item8 to Item10 are written too, but a load reads only Item0 to
    // Item7.
    saveCustomised(11);
    std::string text;
    KeyFile key;
    ASSERT_TRUE(key.open(m_key, false));
    ASSERT_TRUE(key.readText("Item10", text));
    EXPECT_EQ(text, "http://127.0.0.1/page10");
    key.close();

    TSettings s = beforeLoad();
    UrlHistory h;
    s.load(m_key, h);
    EXPECT_EQ(h.items, historyOf(8).items);

    // Clearing the history saves eight empty values: the next start offers only the example.
    h.items.clear();
    ASSERT_EQ(s.save(m_key, h), TSettings::SaveResult::Saved);
    s.load(m_key, h);
    EXPECT_EQ(h.items, std::vector<std::string>{TSettings::kExampleUrl});
}

TEST_F(SettingsTest, RefusedWriteReportsTheValueAndKeepsTheOldFile) {
    saveCustomised();
    const std::string before = fileBytes();
    // Mode 0400 makes the key read-only. The first value saved, Incoming, fails, the message names
    // it, and the file's bytes are unchanged.
    ASSERT_EQ(::chmod(m_key.c_str(), 0400), 0);

    TSettings s;
    s.Incoming = "/elsewhere";
    std::string message;
    EXPECT_EQ(s.save(m_key, historyOf(2), &message), TSettings::SaveResult::Failed);
    EXPECT_EQ(message, "Failed to set data for 'Incoming'");
    EXPECT_EQ(fileBytes(), before);
}

TEST_F(SettingsTest, SaveWithoutAKeySavesNothingSilently) {
    std::string message;
    // Nothing created a key file, so save returns NoKey, gives no message and creates no file.
    EXPECT_EQ(customised().save(m_key, historyOf(1), &message), TSettings::SaveResult::NoKey);
    EXPECT_EQ(message, "");
    struct stat st {};
    EXPECT_NE(::stat(m_key.c_str(), &st), 0);
}

TEST_F(SettingsTest, DamagedKeyFileIsKeptAndDefaultsAreRead) {
    saveCustomised();
    std::string damaged = fileBytes();
    // Half the saved bytes no longer parse as a key. load copies them to the path it returns in
    // damagedFileBackup and reads the defaults.
    damaged.resize(damaged.size() / 2);
    ASSERT_TRUE(vornak::platform::replaceFileAtomically(m_key, damaged, 0600u));

    TSettings s = beforeLoad();
    UrlHistory h;
    TSettings::LoadResult r = s.load(m_key, h);
    ASSERT_FALSE(r.damagedFileBackup.empty());
    std::string kept;
    ASSERT_TRUE(readWholeFile(r.damagedFileBackup, kept));
    EXPECT_EQ(kept, damaged);
    EXPECT_EQ(s.Incoming, TSettings::defaultIncoming());
    EXPECT_TRUE(s.JPGCheck);
    EXPECT_EQ(h.items, std::vector<std::string>{TSettings::kExampleUrl});

    // The load left a fresh key, so this save succeeds and writes that key, while the backup still
    // holds the damaged bytes.
    ASSERT_EQ(s.save(m_key, h), TSettings::SaveResult::Saved) << "the load made a fresh key";
    std::string again;
    ASSERT_TRUE(readWholeFile(r.damagedFileBackup, again));
    EXPECT_EQ(again, damaged);
}
