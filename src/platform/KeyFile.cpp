/*
 * Implements the settings key as an in-memory list of typed values, mirrored to one text file that
 * replaceFileAtomically rewrites whole on each change. open() reads and parses the file, creating
 * it when missing or moving a damaged one aside. Reads search the list by ASCII-case-insensitive
 * name. Writes go through store(), which builds an updated copy and adopts it only after the file
 * has been replaced; inside a group it just updates memory and marks the group changed.
 * commitGroup() then writes once, and on failure restores the snapshot taken by beginGroup().
 */
#include "platform/KeyFile.h"

#include "platform/AtomicFile.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vornak::platform {

namespace {

constexpr std::string_view kHeader = "vornak-key 1";
constexpr std::string_view kEnd = "end";
constexpr std::string_view kTextTag = "text ";
constexpr std::string_view kIntegerTag = "int32 ";
constexpr unsigned kFileMode = 0600;
constexpr unsigned kDirMode = 0700;

// Only ASCII letters are folded, byte by byte, so "Proxy" equals "PROXY" while bytes from 0x80 up
// must match exactly, and no locale changes which names collide.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// Backslash is doubled, so every other backslash in the output starts an escape. Control bytes
// become uppercase "\xHH", so a newline inside a value cannot end its line. '=' is escaped only in
// names, so the first '=' on a line always separates name from value: the name "a=b" becomes
// "a\x3Db".
void escapeInto(std::string& out, std::string_view in, bool isName) {
    static const char hex[] = "0123456789ABCDEF";
    for (char ch : in) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += "\\\\";
        } else if (isControl(c) || (isName && c == '=')) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += ch;
        }
    }
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reverses escapeInto and also accepts lowercase hex digits. A raw control byte, a lone trailing
// backslash, or any other escape such as "\q" or a short "\x4" makes the whole line invalid.
std::optional<std::string> unescape(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        if (isControl(c)) return std::nullopt;
        if (c != '\\') {
            out += in[i];
            continue;
        }
        if (i + 1 < in.size() && in[i + 1] == '\\') {
            out += '\\';
            i += 1;
        } else if (i + 3 < in.size() && in[i + 1] == 'x' && hexDigit(in[i + 2]) >= 0 &&
                   hexDigit(in[i + 3]) >= 0) {
            out += static_cast<char>(hexDigit(in[i + 2]) * 16 + hexDigit(in[i + 3]));
            i += 3;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// The whole text must be a base-10 int32. "-5" passes; "12x" fails the end check, "2147483648"
// fails as out of range, and "" or "+5" fail up front.
std::optional<std::int32_t> parseInteger(std::string_view text) {
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Parents are created first by recursing on the part before the last slash. slash > 0 stops at a
// leading "/", so "/a" is made directly. EEXIST from mkdir is accepted in case the directory
// appeared between stat and mkdir.
bool makeDirectories(const std::string& dir, std::string& error) {
    if (dir.empty()) return true;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        error = "Cannot create directory '" + dir + "': " + std::strerror(ENOTDIR);
        return false;
    }
    auto slash = dir.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeDirectories(dir.substr(0, slash), error))
        return false;
    if (::mkdir(dir.c_str(), kDirMode) != 0 && errno != EEXIST) {
        error = "Cannot create directory '" + dir + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

// The name uses local time to the second. If that name already exists, even as a dangling link
// since lstat is used, "-2", "-3" and so on are appended until a free name is found.
std::string backupNameFor(const std::string& path) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string base = path + ".corrupt-" + stamp;
    std::string candidate = base;
    struct stat st {};
    for (int n = 2; ::lstat(candidate.c_str(), &st) == 0; ++n)
        candidate = base + "-" + std::to_string(n);
    return candidate;
}

} // namespace

std::string KeyFile::defaultPath() {
    // Only a non-empty override counts; an empty VORNAK_REGISTRY falls through to the usual
    // location.
    if (const char* explicitPath = std::getenv("VORNAK_REGISTRY"); explicitPath && *explicitPath)
        return explicitPath;
    std::string base;
    // Only an absolute XDG_CONFIG_HOME is used; a relative one falls back to the home directory.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        // Without HOME (a service, a cleaned environment) the account's own home directory,
        // never "/.config" at the file system's root.
        std::string home;
        if (const char* env = std::getenv("HOME"); env && *env)
            home = env;
        else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
            home = pw->pw_dir;
        base = home + "/.config";
    }
    return base + "/vornak/settings.reg";
}

// An empty list gives just the header and end lines, which is what open() writes for a new key.
// to_string yields an optional minus sign and digits, exactly what parseInteger accepts back.
std::string KeyFile::serialize(const std::vector<Value>& values) {
    std::string out;
    out += kHeader;
    out += '\n';
    for (const Value& v : values) {
        out += v.type == Type::Text ? kTextTag : kIntegerTag;
        escapeInto(out, v.name, true);
        out += '=';
        if (v.type == Type::Text)
            escapeInto(out, v.text, false);
        else
            out += std::to_string(v.integer);
        out += '\n';
    }
    out += kEnd;
    out += '\n';
    return out;
}

// Every line must end in LF, the first must be the header and the last the end mark. Empty text,
// or text without the end mark, fails, so a truncated file is never read as a shorter valid key.
auto KeyFile::parse(std::string_view text) -> std::optional<std::vector<Value>> {
    std::vector<Value> values;
    bool sawHeader = false;
    bool sawEnd = false;
    while (!text.empty()) {
        auto newline = text.find('\n');
        if (newline == std::string_view::npos) return std::nullopt; // cut off mid-line
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline + 1);

        if (sawEnd) return std::nullopt; // nothing may follow the end mark
        if (!sawHeader) {
            if (line != kHeader) return std::nullopt;
            sawHeader = true;
            continue;
        }
        if (line == kEnd) {
            sawEnd = true;
            continue;
        }
        Value v;
        if (line.substr(0, kTextTag.size()) == kTextTag) {
            v.type = Type::Text;
            line.remove_prefix(kTextTag.size());
        } else if (line.substr(0, kIntegerTag.size()) == kIntegerTag) {
            v.type = Type::Integer;
            line.remove_prefix(kIntegerTag.size());
        } else {
            return std::nullopt;
        }
        auto equals = line.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        auto name = unescape(line.substr(0, equals));
        if (!name) return std::nullopt;
        v.name = std::move(*name);
        std::string_view rest = line.substr(equals + 1);
        if (v.type == Type::Text) {
            auto value = unescape(rest);
            if (!value) return std::nullopt;
            v.text = std::move(*value);
        } else {
            auto value = parseInteger(rest);
            if (!value) return std::nullopt;
            v.integer = *value;
        }
        // A second name that differs only in ASCII case rejects the file, since find() would only
        // ever see the first.
        for (const Value& earlier : values)
            if (sameName(earlier.name, v.name)) return std::nullopt;
        values.push_back(std::move(v));
    }
    if (!sawEnd) return std::nullopt;
    return values;
}

bool KeyFile::open(const std::string& path, bool create) {
    // Any earlier key is closed first, which also drops an uncommitted group.
    close();
    m_lastError.clear();
    m_backupPath.clear();

    std::string contents;
    std::string error;
    bool missing = false;
    if (!readWholeFile(path, contents, &error, &missing)) {
        // Only a missing file with create set goes on to creation; an existing file that cannot be
        // read is left untouched.
        if (!missing || !create) {
            m_lastError = error;
            return false;
        }
        auto slash = path.rfind('/');
        if (slash != std::string::npos && !makeDirectories(path.substr(0, slash), m_lastError))
            return false;
        if (!replaceFileAtomically(path, serialize({}), kFileMode, &m_lastError)) return false;
        m_path = path;
        m_open = true;
        return true;
    }

    struct stat st {};
    // The key is read-only when the owner lacks write permission, and store() then refuses every
    // write. A failed stat leaves the key writable.
    m_readOnly = ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;

    if (auto values = parse(contents)) {
        m_values = std::move(*values);
    } else {
        // Keep the damaged file's bytes for the user before anything can overwrite them.
        std::string backup = backupNameFor(path);
        // Once the damaged bytes are moved aside, the key reads as empty, because close() cleared
        // m_values and nothing was parsed into it.
        if (::rename(path.c_str(), backup.c_str()) == 0) {
            m_backupPath = backup;
            if (create && !replaceFileAtomically(path, serialize({}), kFileMode, &m_lastError)) {
                // The key reads as empty; the first write tries again.
                m_lastError.clear();
            }
        } else {
            m_lastError =
                "Cannot move the damaged key file '" + path + "' aside: " + std::strerror(errno);
            m_readOnly = true; // never overwrite what we could not keep
        }
    }
    m_path = path;
    m_open = true;
    return true;
}

void KeyFile::close() {
    // close() leaves m_lastError and m_backupPath alone, so after it they still describe the last
    // open or write.
    if (m_inGroup) m_values = m_beforeGroup;
    m_inGroup = false;
    m_groupChanged = false;
    m_beforeGroup.clear();
    m_open = false;
    m_readOnly = false;
    m_values.clear();
    m_path.clear();
}

const KeyFile::Value* KeyFile::find(std::string_view name) const {
    for (const Value& v : m_values)
        if (sameName(v.name, name)) return &v;
    return nullptr;
}

// A missing value and a closed key both read as empty text and succeed; only a value stored as an
// integer fails.
bool KeyFile::readText(std::string_view name, std::string& value) const {
    value.clear();
    const Value* v = m_open ? find(name) : nullptr;
    if (!v) return true;
    if (v->type != Type::Text) return false;
    value = v->text;
    return true;
}

// On failure value is left as the caller passed it.
bool KeyFile::readInteger(std::string_view name, std::int32_t& value) const {
    const Value* v = m_open ? find(name) : nullptr;
    if (!v || v->type != Type::Integer) return false;
    value = v->integer;
    return true;
}

bool KeyFile::writeText(std::string_view name, std::string_view value) {
    Value v;
    v.name = std::string(name);
    v.type = Type::Text;
    v.text = std::string(value);
    return store(std::move(v));
}

bool KeyFile::writeInteger(std::string_view name, std::int32_t value) {
    Value v;
    v.name = std::string(name);
    v.type = Type::Integer;
    v.integer = value;
    return store(std::move(v));
}

bool KeyFile::store(Value value) {
    if (!m_open) {
        m_lastError = "The key is not open";
        return false;
    }
    if (m_readOnly) {
        m_lastError = "The key file '" + m_path + "' is read-only";
        return false;
    }
    // Working on a copy means a failed file replacement leaves m_values exactly as it was.
    std::vector<Value> updated = m_values;
    bool replaced = false;
    for (Value& v : updated) {
        if (sameName(v.name, value.name)) {
            // A write to "PROXY" over a stored "Proxy" keeps "Proxy" as the name; the value's type
            // may change as well.
            value.name = v.name; // the first spelling of a name stays
            v = std::move(value);
            replaced = true;
            break;
        }
    }
    if (!replaced) updated.push_back(std::move(value));
    // Inside a group only memory changes; the checks above still fail a write at once when the key
    // is closed or read-only.
    if (m_inGroup) {
        m_values = std::move(updated);
        m_groupChanged = true;
        return true;
    }
    // The file is replaced first and memory adopts the change only on success, keeping the two in
    // step.
    if (!replaceFileAtomically(m_path, serialize(updated), kFileMode, &m_lastError)) return false;
    m_values = std::move(updated);
    return true;
}

void KeyFile::beginGroup() {
    // Groups do not nest: a second beginGroup keeps the first snapshot.
    if (m_inGroup) return;
    m_inGroup = true;
    m_groupChanged = false;
    m_beforeGroup = m_values;
}

bool KeyFile::commitGroup() {
    // Outside a group this only reports whether the key is open.
    if (!m_inGroup) return m_open;
    m_inGroup = false;
    bool changed = m_groupChanged;
    m_groupChanged = false;
    std::vector<Value> before = std::move(m_beforeGroup);
    m_beforeGroup.clear();
    // A group without writes succeeds without touching the file.
    if (!changed) return true;
    if (replaceFileAtomically(m_path, serialize(m_values), kFileMode, &m_lastError)) return true;
    // On failure memory returns to the beginGroup snapshot, matching the file, which was left
    // unchanged.
    m_values = std::move(before);
    return false;
}

} // namespace vornak::platform
