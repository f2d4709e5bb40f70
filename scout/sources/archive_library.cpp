#include "scout/sources/archive_library.h"

#include "scout/base/shared_library.h"

namespace scout {

namespace {

const ArchiveLibrary* Load() {
  // the sonames of Debian's libarchive13 and liblzma5
  void* const lib = OpenSharedLibrary({"libarchive.so.13", "libarchive.so"});
  void* const lzma = OpenSharedLibrary({"liblzma.so.5", "liblzma.so"});
  if (!lib || !lzma) return nullptr;
  static ArchiveLibrary t;
  bool all = true;
  all = Resolve(lib, "archive_entry_filetype", t.entryFiletype) && all;
  all = Resolve(lib, "archive_entry_hardlink", t.entryHardlink) && all;
  all = Resolve(lib, "archive_entry_is_encrypted", t.entryIsEncrypted) && all;
  all = Resolve(lib, "archive_entry_mtime", t.entryMtime) && all;
  all = Resolve(lib, "archive_entry_mtime_nsec", t.entryMtimeNsec) && all;
  all = Resolve(lib, "archive_entry_pathname", t.entryPathname) && all;
  all = Resolve(lib, "archive_entry_pathname_utf8", t.entryPathnameUtf8) && all;
  all = Resolve(lib, "archive_entry_size", t.entrySize) && all;
  all = Resolve(lib, "archive_entry_size_is_set", t.entrySizeIsSet) && all;
  all = Resolve(lib, "archive_errno", t.errorNumber) && all;
  all = Resolve(lib, "archive_error_string", t.errorString) && all;
  all = Resolve(lib, "archive_filter_bytes", t.filterBytes) && all;
  all = Resolve(lib, "archive_filter_count", t.filterCount) && all;
  all = Resolve(lib, "archive_format", t.format) && all;
  all = Resolve(lib, "archive_read_data", t.readData) && all;
  all = Resolve(lib, "archive_read_free", t.readFree) && all;
  all = Resolve(lib, "archive_read_new", t.readNew) && all;
  all = Resolve(lib, "archive_read_next_header", t.readNextHeader) && all;
  all = Resolve(lib, "archive_read_open1", t.readOpen1) && all;
  all = Resolve(lib, "archive_read_set_callback_data", t.readSetCallbackData) && all;
  all = Resolve(lib, "archive_read_set_format_option", t.readSetFormatOption) && all;
  all = Resolve(lib, "archive_read_set_read_callback", t.readSetReadCallback) && all;
  all = Resolve(lib, "archive_read_set_seek_callback", t.readSetSeekCallback) && all;
  all = Resolve(lib, "archive_read_set_skip_callback", t.readSetSkipCallback) && all;
  all = Resolve(lib, "archive_read_support_filter_bzip2", t.readSupportFilterBzip2) && all;
  all = Resolve(lib, "archive_read_support_filter_gzip", t.readSupportFilterGzip) && all;
  all = Resolve(lib, "archive_read_support_filter_xz", t.readSupportFilterXz) && all;
  all = Resolve(lib, "archive_read_support_format_7zip", t.readSupportFormat7zip) && all;
  all = Resolve(lib, "archive_read_support_format_cab", t.readSupportFormatCab) && all;
  all = Resolve(lib, "archive_read_support_format_iso9660", t.readSupportFormatIso9660) && all;
  all = Resolve(lib, "archive_read_support_format_lha", t.readSupportFormatLha) && all;
  all = Resolve(lib, "archive_read_support_format_rar", t.readSupportFormatRar) && all;
  all = Resolve(lib, "archive_read_support_format_rar5", t.readSupportFormatRar5) && all;
  all = Resolve(lib, "archive_read_support_format_tar", t.readSupportFormatTar) && all;
  all = Resolve(lib, "archive_read_support_format_zip_seekable", t.readSupportFormatZipSeekable) &&
        all;
  all = Resolve(lib, "archive_read_support_format_zip_streamable",
                t.readSupportFormatZipStreamable) &&
        all;
  all = Resolve(lib, "archive_set_error", t.setError) && all;
  all = Resolve(lzma, "lzma_code", t.lzmaCode) && all;
  all = Resolve(lzma, "lzma_end", t.lzmaEnd) && all;
  all = Resolve(lzma, "lzma_memusage", t.lzmaMemusage) && all;
  all = Resolve(lzma, "lzma_properties_decode", t.lzmaPropertiesDecode) && all;
  all = Resolve(lzma, "lzma_raw_decoder", t.lzmaRawDecoder) && all;
  all = Resolve(lzma, "lzma_stream_decoder", t.lzmaStreamDecoder) && all;
  return all ? &t : nullptr;
}

}  // namespace

const ArchiveLibrary* LoadedArchiveLibrary() {
  static const ArchiveLibrary* const lib = Load();
  return lib;
}

}  // namespace scout
