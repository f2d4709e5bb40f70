// The names the walk takes for archives and disk images; the same in every
// build, whether it can read them or not.
#include <cctype>

#include "scout/sources/archive_reader.h"

namespace scout {

namespace {

bool EndsWithNocase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i])
      return false;
  return true;
}

}  // namespace

bool ImageName(std::string_view name) {
  for (std::string_view ext : {".IMG", ".IMA", ".DSK", ".VFD"})
    if (EndsWithNocase(name, ext)) return true;
  return false;
}

bool ArchiveName(std::string_view name) {
  for (std::string_view ext :
       {".ZIP", ".LZH", ".LHA", ".ARJ", ".RAR", ".7Z", ".CAB", ".ISO", ".TAR", ".TAR.GZ", ".TGZ",
        ".TAR.BZ2", ".TBZ", ".TBZ2", ".TAR.XZ", ".TXZ"})
    if (EndsWithNocase(name, ext)) return true;
  return ImageName(name);
}

}  // namespace scout
