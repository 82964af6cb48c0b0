/*
 * Keeps the values of one key in a map and converts them to and from the text of its file. FileOf
 * turns a key name into a path, Load reads and parses that file, and Save serializes the map and
 * hands the text to the atomic writer. The Set methods change only memory, so nothing reaches the
 * disk until Save is called. Parsing and writing mirror each other: a value goes out in a form
 * that ParseValue turns back into the same bytes, and a change to one side needs its match in the
 * other.
 */
#include "platform/system/SettingsStore.h"

#include <algorithm>
#include <cstdlib>

#include "platform/system/AtomicFile.h"
#include "platform/system/UserDirs.h"

namespace tessaly {
namespace fs = std::filesystem;
namespace {

// Far above what any key of the program holds; a bigger file is not a settings file.
constexpr std::size_t kMaxFileBytes = 1 << 20;
// Parse tests this before inserting, so once the map is full a further value line is refused even
// if it repeats a name.
constexpr std::size_t kMaxValues = 4096;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Takes an unsigned char so that bytes from 0x80 up, as in UTF-8 text, do not turn negative and
// count as control characters.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Reads a quoted text starting at text[pos] == '"'; pos ends after the closing quote.
bool ParseQuoted(std::string_view text, std::size_t& pos, std::string& out) {
    out.clear();
    if (pos >= text.size() || text[pos] != '"') return false;
    for (++pos; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (IsControl(static_cast<unsigned char>(c))) return false;
        if (c == '\\') {
            // Only the backslash and the quote may follow a backslash; a sequence such as \n is
            // refused, not translated.
            if (++pos >= text.size() || (text[pos] != '\\' && text[pos] != '"')) return false;
        }
        out.push_back(text[pos]);
    }
    return false;
}

// "xx,xx,...,xx" (possibly empty) up to the end of the line.
bool ParseHexBytes(std::string_view text, std::vector<std::byte>& out) {
    out.clear();
    if (text.empty()) return true;
    // Each byte takes three characters, two digits and a comma. "0a,ff" has length 5: position 0
    // gives 0x0a, position 3 gives 0xff and ends exactly at 5. "0a," fails, since position 3 has
    // no digits left.
    for (std::size_t pos = 0;; pos += 3) {
        if (pos + 2 > text.size()) return false;
        const int hi = HexDigit(text[pos]);
        const int lo = HexDigit(text[pos + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<std::byte>(hi * 16 + lo));
        if (pos + 2 == text.size()) return true;
        if (text[pos + 2] != ',') return false;
    }
}

// The prefix picks the type, and text without a known prefix must be a quoted string. On false,
// value may already be partly changed, so the caller has to discard it.
bool ParseValue(std::string_view text, RegValue& value) {
    constexpr std::string_view kHex = "hex:", kHexSz = "hex(1):", kDword = "dword:";
    if (text.starts_with(kHex)) {
        value.type = RegType::Binary;
        return ParseHexBytes(text.substr(kHex.size()), value.data);
    }
    if (text.starts_with(kHexSz)) {
        value.type = RegType::Sz;
        return ParseHexBytes(text.substr(kHexSz.size()), value.data);
    }
    if (text.starts_with(kDword)) {
        const std::string_view digits = text.substr(kDword.size());
        // Exactly eight digits fill 32 bits, so the sum below cannot overflow.
        if (digits.size() != 8) return false;
        uint32_t v = 0;
        for (char c : digits) {
            const int d = HexDigit(c);
            if (d < 0) return false;
            v = v * 16 + static_cast<uint32_t>(d);
        }
        value.type = RegType::Dword;
        value.data.clear();
        // Stored lowest byte first whatever the machine's own order: "0000000a" becomes the bytes
        // 0a 00 00 00.
        for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<std::byte>(v >> (8 * i)));
        return true;
    }
    std::size_t pos = 0;
    std::string s;
    // Anything after the closing quote makes the whole value invalid.
    if (!ParseQuoted(text, pos, s) || pos != text.size()) return false;
    value.type = RegType::Sz;
    value.data.clear();
    for (char c : s) value.data.push_back(static_cast<std::byte>(c));
    // Puts back the terminating zero that Serialize leaves out of the quotes.
    value.data.push_back(std::byte{0});
    return true;
}

// Escapes only backslash and quote, so the text must already be free of control characters, which
// ParseQuoted would refuse. QuotableString ensures this for values; Set and Parse do so for names.
void AppendQuoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (char c : text) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
}

// Empty data adds nothing after the prefix, which ParseHexBytes reads back as an empty value.
void AppendHex(std::string& out, std::span<const std::byte> data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i > 0) out.push_back(',');
        const auto b = static_cast<unsigned>(data[i]);
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
}

// A string value is written in quotes when quoting gives back exactly its bytes: one
// terminating zero and no control characters before it.
bool QuotableString(const std::vector<std::byte>& data) {
    if (data.empty() || data.back() != std::byte{0}) return false;
    // A zero before the last one counts as a control character too, so a string with an inner zero
    // goes out as hex.
    return std::none_of(data.begin(), data.end() - 1,
                        [](std::byte b) { return IsControl(static_cast<unsigned char>(b)); });
}

// Names have no hex form to fall back on, so a control character such as a line break cannot be
// stored in one.
bool ValidName(std::string_view name) {
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return IsControl(static_cast<unsigned char>(c)); });
}

}  // namespace

fs::path CSettingsKey::UserRoot() { return XdgBaseDir(XdgBase::Config); }

std::optional<fs::path> CSettingsKey::FileOf(const fs::path& root, std::string_view keyName) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = keyName.find('\\', start);
        // Empty parts are kept here, so that a doubled, leading or trailing backslash is refused
        // below instead of being smoothed over.
        parts.emplace_back(
            keyName.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // Dropped only when something follows it; the key "Software" alone maps to Software.reg.
    if (parts.size() > 1 && parts.front() == "Software") parts.erase(parts.begin());
    fs::path file = root;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        // Each part must be one plain path component; a slash or ".." could otherwise lead out of
        // root.
        if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos ||
            !ValidName(part)) {
            return std::nullopt;
        }
        // The suffix is appended to the text, not set as an extension, so a last part "v1.0.9"
        // becomes "v1.0.9.reg" and keeps its ".9".
        file /= i + 1 == parts.size() ? part + ".reg" : part;
    }
    return file;
}

CSettingsKey::Status CSettingsKey::Load(const fs::path& file) {
    m_values.clear();
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone counts as present and
    // ends as Unreadable, not Missing.
    if (!fs::exists(fs::symlink_status(file, ec))) return Status::Missing;
    std::string text;
    if (!ReadSmallFile(file, kMaxFileBytes, text) || !Parse(text)) return Status::Unreadable;
    return Status::Opened;
}

// keyName only fills the header line; Parse does not compare it with anything, so the path alone
// decides which key is loaded.
bool CSettingsKey::Save(const fs::path& file, std::string_view keyName, std::string* error) const {
    const std::string text = Serialize(keyName);
    return WriteFileAtomically(file, std::as_bytes(std::span(text.data(), text.size())), error);
}

// Works line by line and empties the map on each failure, so a caller never sees half a file.
// Blank lines and lines starting with ';' are skipped and not remembered, so the next Save drops
// them.
bool CSettingsKey::Parse(std::string_view text) {
    m_values.clear();
    if (text.size() > kMaxFileBytes) return false;
    bool header = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack its line break.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            // One key per file: exactly one header, before any value.
            if (header || !line.ends_with(']')) return (m_values.clear(), false);
            header = true;
            continue;
        }
        std::size_t pos = 0;
        std::string name;
        RegValue value;
        // The order of the tests matters: ParseQuoted moves pos past the name before line[pos] is
        // looked at, and the value starts just after the '='.
        if (!header || !ParseQuoted(line, pos, name) || pos >= line.size() || line[pos] != '=' ||
            !ParseValue(line.substr(pos + 1), value) || m_values.size() >= kMaxValues) {
            m_values.clear();
            return false;
        }
        // When a name occurs twice, the later line wins.
        m_values.insert_or_assign(std::move(name), std::move(value));
    }
    // Text without a header, including an empty file, is not a key.
    if (!header) m_values.clear();
    return header;
}

// The map is sorted by name, so equal contents give equal text whatever order the values were set
// in.
std::string CSettingsKey::Serialize(std::string_view keyName) const {
    std::string out;
    out += "[";
    out += keyName;
    out += "]\n";
    for (const auto& [name, value] : m_values) {
        AppendQuoted(out, name);
        out.push_back('=');
        if (value.type == RegType::Dword && value.data.size() == 4) {
            static constexpr char kDigits[] = "0123456789abcdef";
            out += "dword:";
            // Runs from the highest byte down, the reverse of the stored order: 0a 00 00 00 is
            // written as 0000000a.
            for (int i = 3; i >= 0; --i) {
                const auto b = static_cast<unsigned>(value.data[static_cast<std::size_t>(i)]);
                out.push_back(kDigits[b >> 4]);
                out.push_back(kDigits[b & 15]);
            }
        } else if (value.type == RegType::Sz && QuotableString(value.data)) {
            AppendQuoted(out, std::string_view(reinterpret_cast<const char*>(value.data.data()),
                                               value.data.size() - 1));
        } else {
            // Strings that cannot be quoted keep their type through the "hex(1):" prefix; what is
            // left is written as binary.
            out += value.type == RegType::Sz ? "hex(1):" : "hex:";
            AppendHex(out, value.data);
        }
        out.push_back('\n');
    }
    return out;
}

CSettingsKey::Query CSettingsKey::Read(std::string_view name, std::span<std::byte> buffer,
                                       std::size_t* size) const {
    const RegValue* value = Find(name);
    if (value == nullptr) return Query::Missing;
    // Set before the length test, so a caller that gets MoreData knows how large a buffer to
    // bring. When the value is missing, size is left alone.
    if (size != nullptr) *size = value->data.size();
    if (value->data.size() > buffer.size()) return Query::MoreData;
    std::copy(value->data.begin(), value->data.end(), buffer.begin());
    return Query::Ok;
}

// Names are compared byte for byte, so case matters. The pointer leads into the map: setting the
// same name changes what it shows, and Load or Parse makes it invalid.
const RegValue* CSettingsKey::Find(std::string_view name) const {
    const auto it = m_values.find(name);
    return it == m_values.end() ? nullptr : &it->second;
}

void CSettingsKey::Set(std::string_view name, RegType type, std::span<const std::byte> data) {
    // A name the file could not carry is refused rather than written into a broken file.
    if (!ValidName(name)) return;
    // A dword is always 4 bytes in the file; other sizes are kept as plain binary.
    if (type == RegType::Dword && data.size() != 4) type = RegType::Binary;
    m_values.insert_or_assign(std::string(name), RegValue{type, {data.begin(), data.end()}});
}

void CSettingsKey::SetDword(std::string_view name, uint32_t value) {
    std::byte bytes[4];
    // Shifting gives the same lowest-first layout as ParseValue, independent of the machine: 10
    // becomes 0a 00 00 00.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::byte>(value >> (8 * i));
    Set(name, RegType::Dword, bytes);
}

void CSettingsKey::SetString(std::string_view name, std::string_view text) {
    std::vector<std::byte> bytes;
    bytes.reserve(text.size() + 1);
    for (char c : text) bytes.push_back(static_cast<std::byte>(c));
    // A string_view carries no zero of its own, and without one QuotableString would send the
    // value out as hex.
    bytes.push_back(std::byte{0});
    Set(name, RegType::Sz, bytes);
}

}  // namespace tessaly
