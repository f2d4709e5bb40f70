// libarchive and liblzma, loaded when the first archive is met rather than
// at every start: with what libarchive brings along (libxml2 and ICU,
// nettle, zstd, lz4, bzip2, acl) they are a dozen libraries, whose loading
// was half of the start-up of every run, and most runs meet no archive.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <lzma.h>

namespace scout {

// The functions the archive reader calls, named as in the libraries
// without their prefix.
struct ArchiveLibrary {
  // libarchive
  decltype(&::archive_entry_filetype) entryFiletype;
  decltype(&::archive_entry_hardlink) entryHardlink;
  decltype(&::archive_entry_is_encrypted) entryIsEncrypted;
  decltype(&::archive_entry_mtime) entryMtime;
  decltype(&::archive_entry_mtime_nsec) entryMtimeNsec;
  decltype(&::archive_entry_pathname) entryPathname;
  decltype(&::archive_entry_pathname_utf8) entryPathnameUtf8;
  decltype(&::archive_entry_size) entrySize;
  decltype(&::archive_entry_size_is_set) entrySizeIsSet;
  decltype(&::archive_errno) errorNumber;
  decltype(&::archive_error_string) errorString;
  decltype(&::archive_filter_bytes) filterBytes;
  decltype(&::archive_filter_count) filterCount;
  decltype(&::archive_format) format;
  decltype(&::archive_read_data) readData;
  decltype(&::archive_read_free) readFree;
  decltype(&::archive_read_new) readNew;
  decltype(&::archive_read_next_header) readNextHeader;
  decltype(&::archive_read_open1) readOpen1;
  decltype(&::archive_read_set_callback_data) readSetCallbackData;
  decltype(&::archive_read_set_format_option) readSetFormatOption;
  decltype(&::archive_read_set_read_callback) readSetReadCallback;
  decltype(&::archive_read_set_seek_callback) readSetSeekCallback;
  decltype(&::archive_read_set_skip_callback) readSetSkipCallback;
  decltype(&::archive_read_support_filter_bzip2) readSupportFilterBzip2;
  decltype(&::archive_read_support_filter_gzip) readSupportFilterGzip;
  decltype(&::archive_read_support_filter_xz) readSupportFilterXz;
  decltype(&::archive_read_support_format_7zip) readSupportFormat7zip;
  decltype(&::archive_read_support_format_cab) readSupportFormatCab;
  decltype(&::archive_read_support_format_iso9660) readSupportFormatIso9660;
  decltype(&::archive_read_support_format_lha) readSupportFormatLha;
  decltype(&::archive_read_support_format_rar) readSupportFormatRar;
  decltype(&::archive_read_support_format_rar5) readSupportFormatRar5;
  decltype(&::archive_read_support_format_tar) readSupportFormatTar;
  decltype(&::archive_read_support_format_zip_seekable) readSupportFormatZipSeekable;
  decltype(&::archive_read_support_format_zip_streamable) readSupportFormatZipStreamable;
  decltype(&::archive_set_error) setError;
  // liblzma: 7z's LZMA coders and XZ streams
  decltype(&::lzma_code) lzmaCode;
  decltype(&::lzma_end) lzmaEnd;
  decltype(&::lzma_memusage) lzmaMemusage;
  decltype(&::lzma_properties_decode) lzmaPropertiesDecode;
  decltype(&::lzma_raw_decoder) lzmaRawDecoder;
  decltype(&::lzma_stream_decoder) lzmaStreamDecoder;
};

// Loaded once, on the first call, by any thread; null when a library or
// one of its functions cannot be had.
const ArchiveLibrary* LoadedArchiveLibrary();

// The library, once LoadedArchiveLibrary() has found it: every way into
// the archive reader asks that first.
inline const ArchiveLibrary& ArchiveLib() { return *LoadedArchiveLibrary(); }

inline constexpr const char* kArchiveLibraryMissing =
    "archives need libarchive and liblzma (Debian: libarchive13 liblzma5)";

}  // namespace scout
