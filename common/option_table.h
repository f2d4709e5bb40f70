// The checker's options, written once: its parser, its --help and the
// front end's help screen all read them from here.  Header-only, so that the
// front end needs no part of the checker to show them.
#pragma once

#include <string_view>

namespace scout {

// The usage line, as both programs show it.
inline constexpr std::string_view kUsageLine =
    "USAGE is:  PAKSCOUT {filespec}  {/option}  { > redirect filename}";

// What an option word does; /C with a letter names a packer (PackerFromLetter).
enum class Switch {
  All,
  Compressed,
  CompressedBy,
  Uncompressed,
  Misnamed,
  Exepack,
  SortByDate,
  SortByName,
  SortBySize,
  TotalsOnly,
  Recurse,
  Pause,
  Verbose,
  Redirect,
  Archives,
};

struct OptionWord {
  std::string_view word;  // with its lead character, as the help writes it
  Switch what;
};

// Every option word, in the order of the help.
inline constexpr OptionWord kOptionWords[] = {
    {"/A", Switch::All},           {"/C", Switch::Compressed},    {"/CL", Switch::CompressedBy},
    {"/CP", Switch::CompressedBy}, {"/CD", Switch::CompressedBy}, {"/CU", Switch::CompressedBy},
    {"/CX", Switch::CompressedBy}, {"/CS", Switch::CompressedBy}, {"/CA", Switch::CompressedBy},
    {"/CT", Switch::CompressedBy}, {"/CE", Switch::CompressedBy}, {"/U", Switch::Uncompressed},
    {"/M", Switch::Misnamed},      {"/E", Switch::Exepack},       {"/D", Switch::SortByDate},
    {"/N", Switch::SortByName},    {"/S", Switch::SortBySize},    {"/T", Switch::TotalsOnly},
    {"/L", Switch::Recurse},       {"/P", Switch::Pause},         {"/V", Switch::Verbose},
    {"/R", Switch::Redirect},      {"/Z", Switch::Archives},
};

// One line of the option help after the usage line.
struct HelpLine {
  std::string_view text;
  bool onScreen;         // the front end's 80x25 help screen shows it too
  bool screenGapBefore;  // there, a blank row comes before it
  // What --help says in its place, where the checker has moved on from the
  // words the screen keeps; empty: the same text.
  std::string_view cliText = {};

  std::string_view CliText() const { return cliText.empty() ? text : cliText; }
};

inline constexpr HelpLine kHelpLines[] = {
    {"           [{filespec} can take wildcards]", true, true},
    {"Listing options (can use - or / to start each option):", true, true},
    {"  /A  -- All specified files (default is all .COM and .EXE files)", true, true},
    {"  /C  -- Compressed files only; suboptions:", true, false},
    {"         /CL = Lzexe  /CP = Pklite  /CD = Diet  /CU = execUtrix", true, false},
    {"         /CX = leXem  /CS = Shrink  /CA = Axe   /CT = Tinyprog  /CE = Exepack", true, false},
    {"  /U  -- Uncompressed files only", true, false},
    {"  /M  -- Misnamed .COM and .EXE files only (no wildcards accepted)", true, false},
    {"  /E  -- EXEPACK compression testing included (slows testing down)", true, false,
     "  /E  -- accepted, changes nothing: EXEPACK is always looked for"},
    {"Sort options:                     Other options:", true, true},
    {"  /D  -- by file Date/time          /T  -- Totals only displayed", true, true},
    {"  /N  -- by file Name               /L  -- Loop through subdirectories", true, false},
    {"  /S  -- by file Size (default)     /P  -- Pause after each 25 lines", true, false},
    {"                                    /V  -- Verbose mode; shows file dates", true, false},
    {"                                           and times", true, false},
    {"                                    /R  -- Redirect mode; suppress most", true, false},
    {"                                           banners and file info", true, false},
    {"                                    /Z  -- Look inside archives and disk", false, false},
    {"                                           images (also --archives); a", false, false},
    {"                                           member is listed as", false, false},
    {"                                           GAMES.ZIP:SETUP/INSTALL.EXE", false, false},
    {"                                    /X[:FOLDER] -- write the unpacked", false, false},
    {"                                           program of each listed file", false, false},
    {"                                           packed by LZEXE, PKLITE, EXEPACK,", false, false},
    {"                                           DIET, aPACK or WWPACK into FOLDER", false, false},
    {"                                           (default UNPACKED)", false, false},
};

}  // namespace scout
