// Writes our module: `modwriter PATH` writes "open door" to PATH (assets/Music.ZAV);
// `modwriter --fixtures DIR` writes the test fixtures into DIR (seeds for the fuzz target).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mod_fixtures.h"
#include "music_zav.h"

namespace {

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !ok) {
    std::perror(path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace appform::mod;
  if (argc == 2 && std::strcmp(argv[1], "--fixtures") != 0) {
    return WriteFile(argv[1], MusicZavBytes()) ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "--fixtures") == 0) {
    std::vector<Fixture> all = LoadFixtures();
    all.push_back({"beep.mod", BeepSong(), 4});
    all.push_back({"tone.mod", ToneSong(), 4});
    all.push_back({"speed.mod", SpeedSong(), 4});
    all.push_back({"Music.ZAV", MusicZavBytes(), 4});
    for (const Fixture& f : all) {
      if (!WriteFile(std::string(argv[2]) + "/" + f.name, f.bytes)) return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "usage: modwriter PATH | modwriter --fixtures DIR\n");
  return 2;
}
