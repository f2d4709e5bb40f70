// Writes the hostile archives into a folder, for measuring the checker
// over them:  scout_write_hostile DIR [BOMB_MIB [MANY]]   (default 1024, 0)
#include <cstdlib>
#include <iostream>

#include "tests/scout/hostile_archives.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: scout_write_hostile DIR [BOMB_MIB [MANY]]\n";
    return 2;
  }
  const std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
  try {
    std::filesystem::create_directories(argv[1]);
    const int many = argc > 3 ? std::atoi(argv[3]) : 0;
    hostile::WriteAll(argv[1], mib << 20, many);
    if (many > 0) hostile::WriteMemoryCases(argv[1], many, mib << 20);
  } catch (const std::exception& e) {
    std::cerr << "scout_write_hostile: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
