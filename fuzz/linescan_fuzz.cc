// Every way of scanning this processor has finds what the plain model finds,
// in any bytes: the first byte picks the byte looked for, the rest is the
// buffer. Line feeds and that byte are made common, as in news.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "linescan.h"
#include "textmodel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  char c = data[0] & 1 ? '#' : char(data[0]);
  std::string b;
  for (size_t i = 1; i < size; i++)
    b += data[i] < 64 ? '\n' : data[i] < 128 ? c : char(data[i]);
  // Also with the bytes repeated: steps of 256 need longer buffers than
  // most inputs are.
  for (int round = 0; round < 2; round++, b += b) {
    size_t want = scanmodel(b.data(), b.size(), c);
    for (Scan how :
         {Scan::bytes, Scan::sse2, Scan::avx2, Scan::avx512, Scan::neon})
      if (hasscan(how) && linescan(b.data(), b.size(), c, how) != want) abort();
  }
  return 0;
}
