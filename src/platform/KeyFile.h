#pragma once
// The settings key: a small typed store of named values, kept in one text file of our own.
//
// A key holds text values (any bytes) and 32-bit integer values. Names compare without regard
// to ASCII case, and a value keeps the spelling of its name from when it was first written.
// Every write goes to disk at once and replaces the file atomically, so a crash leaves either
// the old key or the new one, never a mixture. The file is readable by its owner only (it holds
// the proxy password).
//
// File format (UTF-8 or any 8-bit text; one value per line, lines end with LF):
//     vornak-key 1
//     text <name>=<value>
//     int32 <name>=<decimal>
//     end
// In names and values a backslash is written "\\" and every control byte (below 0x20, and
// 0x7F) as "\xHH"; names also write "=" as "\x3D". Bytes from 0x80 up stay as they are. The
// "end" line makes a truncated file recognisable.
//
// A file that cannot be parsed (truncated, edited badly, binary junk) is moved aside as
// "<file>.corrupt-<date>-<time>" when the key is opened, and the key then reads as empty: the
// damaged contents are never overwritten. A file without its owner's write permission is never
// replaced: writes to it fail, as writes to a protected key do.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornak::platform {

class KeyFile {
  public:
    enum class Type { Text, Integer };
    struct Value {
        std::string name;
        Type type = Type::Text;
        std::string text;
        std::int32_t integer = 0;
    };

    KeyFile() = default;
    ~KeyFile() = default;
    KeyFile(const KeyFile&) = delete;
    KeyFile& operator=(const KeyFile&) = delete;

    // Where the settings live: $VORNAK_REGISTRY when set and non-empty, otherwise
    // $XDG_CONFIG_HOME/vornak/settings.reg, with ~/.config in place of an unset or relative
    // $XDG_CONFIG_HOME.
    static std::string defaultPath();

    // Opens the key kept in `path`. A missing file is created (empty, mode 0600, with any
    // missing directories, mode 0700) when `create` is set; otherwise the open fails. A file
    // that exists but cannot be read fails the open and is left alone. Returns whether the key
    // is open; `lastError()` says why not.
    bool open(const std::string& path, bool create);
    bool isOpen() const { return m_open; }
    void close();

    // A missing value reads as empty text (true). A value of integer type fails (false).
    bool readText(std::string_view name, std::string& value) const;
    // A missing value, or one of text type, fails (false).
    bool readInteger(std::string_view name, std::int32_t& value) const;

    // Set a value (replacing one of either type under that name) and store the key at once.
    // False when the key is not open or the file cannot be replaced; the key and its file then
    // stay as they were.
    bool writeText(std::string_view name, std::string_view value);
    bool writeInteger(std::string_view name, std::int32_t value);

    // Writes between beginGroup() and commitGroup() change the key in memory only; the commit
    // stores them with one replacement of the file. A commit that fails stores none of them and
    // returns the key to its state at beginGroup(). close() without a commit drops the group.
    // A write in a group still fails at once when the key is not open or the file is read-only.
    void beginGroup();
    bool commitGroup();

    // The system's reason for the last failure of open or a write.
    const std::string& lastError() const { return m_lastError; }
    // Set by open when it found a damaged file and moved it aside: the backup's path.
    const std::string& backupPath() const { return m_backupPath; }
    const std::string& path() const { return m_path; }

    // The file format on its own: `serialize` never fails; `parse` returns nothing for any
    // text that is not a complete, well-formed key.
    static std::string serialize(const std::vector<Value>& values);
    static std::optional<std::vector<Value>> parse(std::string_view fileText);

  private:
    const Value* find(std::string_view name) const;
    bool store(Value value);

    std::string m_path;
    std::vector<Value> m_values;
    bool m_open = false;
    bool m_readOnly = false;
    bool m_inGroup = false;
    bool m_groupChanged = false;
    std::vector<Value> m_beforeGroup;
    std::string m_lastError;
    std::string m_backupPath;
};

} // namespace vornak::platform
