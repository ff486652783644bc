#pragma once
// Real, decodable picture files for tests and benchmark sites: JPEG through libjpeg, GIF
// through giflib. The pixels are a seeded pattern, so equal arguments give equal bytes.

#include <string>

namespace vornak::test {

std::string makeJpeg(int width, int height, unsigned seed = 1, int quality = 85);
std::string makeGif(int width, int height, unsigned seed = 1);

} // namespace vornak::test
