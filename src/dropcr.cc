// A CR ends about every line of a CR LF batch. Moving the runs between them
// with memchr and memmove, or eight bytes at a time, cost 0.35 s of CPU a GiB
// here, most of it in branches mispredicted once a line. Packing 16 bytes at
// a time without a branch costs less; packing 64 with AVX-512, less again.
// Packed into another block, not in place: a CR LF batch then takes 0.94 of
// the time (paired runs, two code layouts). Timed alone, the same loop ran
// 2.8 times as long in place.
#include "dropcr.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// Copies b[i, n) to out on, leaving out its CRs; returns the new end.
static char *dropbytes(const char *b, size_t i, size_t n, char *out) {
  for (; i < n; i++) {
    *out = b[i];
    out += b[i] != '\r';
  }
  return out;
}

#if defined(__x86_64__)
namespace {
// For each mask of eight bytes (bit set: a CR), the shuffle that packs the
// other bytes to the front, and how many there are.
struct Packs {
  uint64_t shuffle[256];
  uint8_t kept[256];
  constexpr Packs() : shuffle(), kept() {
    for (int m = 0; m < 256; m++) {
      int k = 0;
      for (int j = 0; j < 8; j++)
        if (!(m >> j & 1)) shuffle[m] |= uint64_t(j) << (8 * k++);
      kept[m] = k;
    }
  }
};
constexpr Packs packs;
} // namespace

// Aligned so that its loop lies where it always ran fast: at the whim of
// the code around it, builds of the same source ran a CR LF batch up to a
// quarter slower, with the loop near the end of a 4 KiB page.
__attribute__((target("ssse3"), aligned(256))) static char *
drop16(const char *b, size_t i, size_t n, char *out) {
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i high = _mm_set_epi64x(0x0808080808080808, 0);
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
    unsigned m = _mm_movemask_epi8(_mm_cmpeq_epi8(v, cr));
    unsigned lo = m & 0xff, hi = m >> 8;
    __m128i order = _mm_add_epi8(
        _mm_set_epi64x(packs.shuffle[hi], packs.shuffle[lo]), high);
    __m128i packed = _mm_shuffle_epi8(v, order);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), packed);
    out += packs.kept[lo];
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out),
                     _mm_unpackhi_epi64(packed, packed));
    out += packs.kept[hi];
  }
  return dropbytes(b, i, n, out);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) static char *
drop64(const char *b, size_t i, size_t n, char *out) {
  const __m512i cr = _mm512_set1_epi8('\r');
  for (; i + 64 <= n; i += 64) {
    __m512i v = _mm512_loadu_si512(b + i);
    __mmask64 keep = _mm512_cmpneq_epi8_mask(v, cr);
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, v));
    out += _mm_popcnt_u64(keep);
  }
  return dropbytes(b, i, n, out);
}
#endif

#if defined(__x86_64__)
// Each CR found takes one from its byte's counter, 16 bytes a step, or 64
// with AVX2: a fifth of an instruction a byte, where a memchr from CR to CR
// took one (a CR LF batch has one CR a line). A counter of 8 bits is summed
// before its 256th step.
static size_t count16(const char *b, size_t &i, size_t n) {
  const __m128i cr = _mm_set1_epi8('\r'), zero = _mm_setzero_si128();
  size_t crs = 0;
  while (i + 16 <= n) {
    __m128i found = zero;
    size_t end = i + std::min((n - i) / 16, size_t(255)) * 16;
    for (; i < end; i += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
      found = _mm_sub_epi8(found, _mm_cmpeq_epi8(v, cr));
    }
    __m128i sums = _mm_sad_epu8(found, zero);
    crs += _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
  }
  // The last bytes within the 16 that end b, those counted already shifted
  // out: a byte at a time, they cost most of a short count.
  if (i < n && n >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + n - 16));
    unsigned m = _mm_movemask_epi8(_mm_cmpeq_epi8(v, cr));
    crs += std::popcount(m >> (16 - (n - i)));
    i = n;
  }
  return crs;
}

__attribute__((target("avx2"))) static size_t count32(const char *b, size_t &i,
                                                      size_t n) {
  const __m256i cr = _mm256_set1_epi8('\r'), zero = _mm256_setzero_si256();
  size_t crs = 0;
  while (i + 64 <= n) {
    // Two counters, 64 bytes a step: a quarter fewer instructions.
    __m256i found = zero, more = zero;
    size_t end = i + std::min((n - i) / 64, size_t(255)) * 64;
    for (; i < end; i += 64) {
      auto *p = reinterpret_cast<const __m256i *>(b + i);
      found =
          _mm256_sub_epi8(found, _mm256_cmpeq_epi8(_mm256_loadu_si256(p), cr));
      more = _mm256_sub_epi8(more,
                             _mm256_cmpeq_epi8(_mm256_loadu_si256(p + 1), cr));
    }
    __m256i sums = _mm256_add_epi64(_mm256_sad_epu8(found, zero),
                                    _mm256_sad_epu8(more, zero));
    crs += _mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
           _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3);
  }
  return crs;
}
#endif

size_t countcr(const char *b, size_t n) {
  size_t crs = 0, i = 0;
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && n >= 64) crs += count32(b, i, n);
  if (n >= 16) crs += count16(b, i, n);
#endif
  for (; i < n; i++)
    crs += b[i] == '\r';
  return crs;
}

bool hassimd(Simd how) {
#if defined(__x86_64__)
  switch (how) {
  case Simd::avx512:
    return __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("popcnt");
  case Simd::ssse3:
    return __builtin_cpu_supports("ssse3");
  case Simd::none:
    return true;
  }
  return false;
#else
  return how == Simd::none;
#endif
}

size_t dropcr(const char *b, size_t n, char *out, Simd how) {
#if defined(__x86_64__)
  if (how == Simd::avx512) return drop64(b, 0, n, out) - out;
  if (how == Simd::ssse3) return drop16(b, 0, n, out) - out;
#else
  (void)how; // bytes alone elsewhere
#endif
  return dropbytes(b, 0, n, out) - out;
}

size_t dropcr(const char *b, size_t n, char *out) {
  static const Simd best = hassimd(Simd::avx512)  ? Simd::avx512
                           : hassimd(Simd::ssse3) ? Simd::ssse3
                                                  : Simd::none;
  return dropcr(b, n, out, best);
}
