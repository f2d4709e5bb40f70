// The Sleuth Kit, loaded when the first disk image is met rather than at
// every start: it brings some forty libraries of its own (network, crypto,
// databases) that would cost every run several MiB of memory.
#pragma once

#include <tsk/libtsk.h>

namespace scout {

// The library's functions that the FAT reader calls.
struct TskLibrary {
    void* (*img_malloc)(size_t);
    void (*img_free)(void*);
    decltype(&tsk_img_open_external) img_open_external;
    decltype(&tsk_img_close) img_close;
    decltype(&tsk_error_get) error_get;
    decltype(&tsk_error_reset) error_reset;
    decltype(&tsk_fs_open_img) fs_open_img;
    decltype(&tsk_fs_close) fs_close;
    decltype(&tsk_fs_dir_walk) fs_dir_walk;
    decltype(&tsk_fs_file_read) fs_file_read;
    decltype(&tsk_vs_open) vs_open;
    decltype(&tsk_vs_close) vs_close;
    decltype(&tsk_vs_part_walk) vs_part_walk;
};

// Loaded once, on the first call, by any thread; null when the library or
// one of its functions cannot be had.
const TskLibrary* tsk_library();

inline constexpr const char* kTskMissing = "disk images need The Sleuth Kit (libtsk)";

}  // namespace scout
