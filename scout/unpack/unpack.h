// Unpacking of packed DOS programs: the bytes of a packed file in, the
// program as it was before packing out (an EXE keeps the packed file's
// overlay after its image), or why not.  Pure functions: no
// file system, output bounded by kMaxImage, work bounded by the input.
//
// How it fails: one way, the Result.  No call throws, whatever the
// bytes; a file that is not undone comes back with an outcome other than
// Unpacked, no program and, but for NotPacked, a reason in words fit to
// show the user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace scout::unpack {

// The real-mode limit: no DOS load image is larger.
inline constexpr std::size_t kMaxImage = std::size_t{1} << 20;
// An EXE header of the unpacked program: 0x1C bytes, the relocation
// table, padding to a paragraph; at most 0xFFFF entries.  The overlay
// copied after the image adds at most the input's size.
inline constexpr std::size_t kMaxOutput = kMaxImage + 0x20 + 4 * std::size_t{0xFFFF};

enum class Outcome : std::uint8_t {
  Unpacked,     // program holds the unpacked file
  NotPacked,    // no family this library undoes recognised the file
  Unsupported,  // recognised, but this form is not undone (reason says which)
  Corrupt,      // recognised, but the stream is damaged (reason says where)
};

struct Result {
  Outcome outcome = Outcome::NotPacked;
  std::string family;   // "LZEXE", "PKLITE", "EXEPACK", "DIET", "aPACK", "WWPACK"
  std::string version;  // "0.91", "1.15", "" when unknown
  bool com = false;     // program is a COM image, else an EXE file
  std::vector<std::uint8_t> program;
  std::string reason;  // "corrupt data at offset 1234", "... not supported"
  std::string note;    // what the packer changed for good ("relocation table rewritten")
};

// Unpacks one file.  Families are tried in turn; the first that
// recognises the file decides the outcome.
Result Unpack(std::span<const std::uint8_t> file);

// One family on its own, for the fuzzers and the benchmark; NotPacked
// when the file is not of that family.
Result UnpackLzexe(std::span<const std::uint8_t> file);
Result UnpackPklite(std::span<const std::uint8_t> file);
Result UnpackExepack(std::span<const std::uint8_t> file);
Result UnpackDiet(std::span<const std::uint8_t> file);
Result UnpackApack(std::span<const std::uint8_t> file);
Result UnpackWwpack(std::span<const std::uint8_t> file);

// "unpacked", "not packed", "not supported", "corrupt".
const char* OutcomeName(Outcome outcome);

}  // namespace scout::unpack
