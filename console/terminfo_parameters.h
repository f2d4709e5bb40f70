// Checks a terminfo string before it is handed to tiparm: tiparm takes its
// arguments as the string's own % codes say, so a string that reads one of
// our integers as a string (%s, %l), or reads more parameters than we pass,
// would make it read memory that is not there.
#pragma once

namespace console {

// True when every % code of `capability` is one terminfo(5) defines, none
// takes a string, and every parameter it names is one of the first
// `integers` (0: it takes none).
bool TakesOnlyIntegers(const char* capability, int integers);

}  // namespace console
