#include "scout/report/json_lines.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "scout/report/listing.h"

namespace scout {

namespace {

using nlohmann::json;

std::string_view KindWord(Kind k) {
  switch (k) {
    case Kind::DosExe:
      return "dos-exe";
    case Kind::DosCom:
      return "dos-com";
    case Kind::Pe:
      return "pe";
    case Kind::Ne:
      return "ne";
    case Kind::Le:
      return "le";
    case Kind::Lx:
      return "lx";
    case Kind::Elf:
      return "elf";
    case Kind::DosDriver:
      return "dos-driver";
    case Kind::DosExtended:
      return "dos-extended";
    case Kind::DosImage:
      return "dos-image";
    case Kind::NotExecutable:
      return "not-executable";
    case Kind::Empty:
      return "empty";
    case Kind::Damaged:
      return "damaged";
    case Kind::Unreadable:
      return "unreadable";
  }
  return "unreadable";
}

// What the filters would call it.
std::string_view VerdictWord(const Verdict& v) {
  if (v.kind == Kind::Unreadable) return "unreadable";
  if (v.kind == Kind::Damaged) return "damaged";
  if (!v.Executable()) return "not-executable";
  if (v.SelfExtracting()) return "self-extracting";
  return v.Compressed() ? "compressed" : "not-compressed";
}

// Is `s` valid UTF-8 (no overlong forms, no surrogates)?
bool ValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A name as a JSON string, and its raw bytes beside it where it is not
// valid UTF-8 (the string then holds U+FFFD for each bad byte).
void PutName(json& o, const std::string& key, const std::string& name) {
  o[key] = name;
  if (!ValidUtf8(name)) o[key + "_base64"] = Base64(name);
}

json OrNull(const std::string& s) { return s.empty() ? json(nullptr) : json(s); }

std::string UtcTime(const timespec& t) {
  std::tm tm{};
  const time_t secs = t.tv_sec;
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

json Notes(const std::string& note) {
  json a = json::array();
  for (std::size_t from = 0; from < note.size();) {
    std::size_t to = note.find(", ", from);
    if (to == std::string::npos) to = note.size();
    a.push_back(note.substr(from, to - from));
    from = to + 2;
  }
  return a;
}

std::string Dump(const json& o) {
  // bad UTF-8 in a string becomes U+FFFD; its bytes are in the _base64 field
  return o.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string JsonLine(const JsonEntry& e) {
  json o;
  o["schema"] = kJsonSchema;
  o["type"] = e.member.empty() ? "file" : "member";
  PutName(o, "path", e.path);
  if (!e.member.empty()) PutName(o, "member", e.member);
  o["size"] = e.haveStat ? json(e.size) : json(nullptr);
  o["mtime"] = e.haveStat ? json(UtcTime(e.mtime)) : json(nullptr);
  if (e.verdict) {
    const Verdict& v = *e.verdict;
    o["kind"] = KindWord(v.kind);
    o["verdict"] = VerdictWord(v);
    o["packer"] = v.Compressed() && v.packer != Packer::Unidentified
                      ? json(std::string(PackerName(v.packer)))
                      : json(nullptr);
    o["version"] = OrNull(v.version);
    o["notes"] = Notes(v.note);
    o["evidence"] = OrNull(v.evidence);
    o["extender"] = OrNull(v.extender);
    o["archive"] = OrNull(v.sfx);
    o["error"] =
        v.kind == Kind::Damaged || v.kind == Kind::Unreadable ? OrNull(v.detail) : json(nullptr);
    o["text"] = Describe(v);
  } else {
    o["kind"] = "unreadable";
    o["verdict"] = "unreadable";
    o["packer"] = nullptr;
    o["version"] = nullptr;
    o["notes"] = json::array();
    o["evidence"] = nullptr;
    o["extender"] = nullptr;
    o["archive"] = nullptr;
    o["error"] = e.error;
    o["text"] = "not readable: " + e.error;
  }
  o["misnamed"] = e.misnamed;
  if (!e.unpacked.empty()) o["unpacked"] = e.unpacked;
  return Dump(o);
}

std::string JsonTotalsLine(const Totals& t, bool archives) {
  json o;
  o["schema"] = kJsonSchema;
  o["type"] = "totals";
  o["looked_at"] = t.lookedAt;
  o["compressed"] = t.compressed;
  json by = json::object();
  for (int p = 1; p < kPackerCount; ++p)
    if (t.byPacker[static_cast<std::size_t>(p)] != 0)
      by[std::string(PackerName(static_cast<Packer>(p)))] = t.byPacker[static_cast<std::size_t>(p)];
  o["compressed_by"] = by;
  o["self_extracting"] = t.selfExtracting;
  o["uncompressed"] = t.uncompressed;
  o["not_executable"] = t.notExecutable;
  o["damaged"] = t.damaged;
  o["misnamed"] = t.misnamed;
  o["not_readable"] = t.unreadable;
  o["listed"] = t.listed;
  if (archives) {
    o["archives_opened"] = t.archivesOpened;
    o["archives_not_readable"] = t.archivesUnreadable;
  }
  return Dump(o);
}

}  // namespace scout
