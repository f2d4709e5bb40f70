// The Sleuth Kit, loaded when the first disk image is met rather than at
// every start: it brings some forty libraries of its own (network, crypto,
// databases) that would cost every run several MiB of memory.
#pragma once

#include <tsk/libtsk.h>

namespace scout {

// The library's functions that the FAT reader calls.
struct TskLibrary {
  void* (*imgMalloc)(size_t);
  void (*imgFree)(void*);
  decltype(&tsk_img_open_external) imgOpenExternal;
  decltype(&tsk_img_close) imgClose;
  decltype(&tsk_error_get) errorGet;
  decltype(&tsk_error_reset) errorReset;
  decltype(&tsk_fs_open_img) fsOpenImg;
  decltype(&tsk_fs_close) fsClose;
  decltype(&tsk_fs_dir_walk) fsDirWalk;
  decltype(&tsk_fs_file_read) fsFileRead;
  decltype(&tsk_vs_open) vsOpen;
  decltype(&tsk_vs_close) vsClose;
  decltype(&tsk_vs_part_walk) vsPartWalk;
};

// Loaded once, on the first call, by any thread; null when the library or
// one of its functions cannot be had.
const TskLibrary* LoadedTskLibrary();

inline constexpr const char* kTskMissing = "disk images need The Sleuth Kit (libtsk)";

}  // namespace scout
