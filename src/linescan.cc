// Cleaning skips the lines that cannot be separator lines by looking for
// each '#' with memchr, then back for the line feed before it. Uuencoded
// posts carry a '#' every 60 bytes or so, mostly inside lines: on 64 MiB of
// them that cost 105 million instructions, and testing 256-byte steps for a
// line feed followed by '#' instead, 29 million. On today's mix, where few
// lines hold a '#', memchr alone is the cheaper (254 against 287 million for
// 256 MiB), so cleaning scans only past a '#' found inside a line (240).
#include "linescan.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

// The bytes alone, as the model of the others.
static size_t scanbytes(const char *b, size_t n, char c) {
  size_t at = 0;
  for (; at + SCANSTEP < n; at += SCANSTEP) {
    bool lf = false;
    for (size_t i = at; i < at + SCANSTEP; i++) {
      if (b[i] != '\n') continue;
      if (b[i + 1] == c) return i + 1;
      lf = true;
    }
    if (!lf) return at;
  }
  return at;
}

// Each variant tests a whole step with one branch, and only then finds the
// pair in it a vector at a time.
#if defined(__x86_64__)
static size_t scansse2(const char *b, size_t n, char c) {
  const __m128i lf = _mm_set1_epi8('\n'), want = _mm_set1_epi8(c);
  auto pairs = [&](size_t i, __m128i &at) {
    at = _mm_cmpeq_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i)), lf);
    return _mm_and_si128(
        at, _mm_cmpeq_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i + 1)),
                want));
  };
  size_t at = 0;
  for (; at + SCANSTEP < n; at += SCANSTEP) {
    __m128i anylf = _mm_setzero_si128(), anypair = _mm_setzero_si128(), v;
    for (size_t i = at; i < at + SCANSTEP; i += 16) {
      anypair = _mm_or_si128(anypair, pairs(i, v));
      anylf = _mm_or_si128(anylf, v);
    }
    if (_mm_movemask_epi8(anypair))
      for (size_t i = at;; i += 16)
        if (unsigned m = _mm_movemask_epi8(pairs(i, v)))
          return i + __builtin_ctz(m) + 1;
    if (!_mm_movemask_epi8(anylf)) return at;
  }
  return at;
}

__attribute__((target("avx2"))) static size_t scanavx2(const char *b, size_t n,
                                                       char c) {
  const __m256i lf = _mm256_set1_epi8('\n'), want = _mm256_set1_epi8(c);
  auto pairs = [&](size_t i, __m256i & at) __attribute__((target("avx2"))) {
    at = _mm256_cmpeq_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + i)), lf);
    return _mm256_and_si256(
        at, _mm256_cmpeq_epi8(_mm256_loadu_si256(
                                  reinterpret_cast<const __m256i *>(b + i + 1)),
                              want));
  };
  size_t at = 0;
  for (; at + SCANSTEP < n; at += SCANSTEP) {
    __m256i anylf = _mm256_setzero_si256(), anypair = anylf, v;
    for (size_t i = at; i < at + SCANSTEP; i += 32) {
      anypair = _mm256_or_si256(anypair, pairs(i, v));
      anylf = _mm256_or_si256(anylf, v);
    }
    if (!_mm256_testz_si256(anypair, anypair))
      for (size_t i = at;; i += 32)
        if (unsigned m = _mm256_movemask_epi8(pairs(i, v)))
          return i + __builtin_ctz(m) + 1;
    if (_mm256_testz_si256(anylf, anylf)) return at;
  }
  return at;
}

__attribute__((target("avx512f,avx512bw"))) static size_t
scanavx512(const char *b, size_t n, char c) {
  const __m512i lf = _mm512_set1_epi8('\n'), want = _mm512_set1_epi8(c);
  size_t at = 0;
  for (; at + SCANSTEP < n; at += SCANSTEP) {
    __mmask64 anylf = 0;
    for (size_t i = at; i < at + SCANSTEP; i += 64) {
      __mmask64 lfs = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(b + i), lf);
      // With masks, finding the pair costs nothing more.
      if (__mmask64 m = _mm512_mask_cmpeq_epi8_mask(
              lfs, _mm512_loadu_si512(b + i + 1), want))
        return i + __builtin_ctzll(m) + 1;
      anylf |= lfs;
    }
    if (!anylf) return at;
  }
  return at;
}
#elif defined(__aarch64__)
static size_t scanneon(const char *b, size_t n, char c) {
  const uint8x16_t lf = vdupq_n_u8('\n'), want = vdupq_n_u8(c);
  auto pairs = [&](size_t i, uint8x16_t &at) {
    at = vceqq_u8(vld1q_u8(reinterpret_cast<const uint8_t *>(b + i)), lf);
    return vandq_u8(
        at,
        vceqq_u8(vld1q_u8(reinterpret_cast<const uint8_t *>(b + i + 1)), want));
  };
  size_t at = 0;
  for (; at + SCANSTEP < n; at += SCANSTEP) {
    uint8x16_t anylf = vdupq_n_u8(0), anypair = anylf, v;
    for (size_t i = at; i < at + SCANSTEP; i += 16) {
      anypair = vorrq_u8(anypair, pairs(i, v));
      anylf = vorrq_u8(anylf, v);
    }
    if (vmaxvq_u8(anypair))
      for (size_t i = at;; i += 16) {
        // Four bits a byte, in order: the first pair is the lowest set bit.
        uint64_t m = vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(
                                       vreinterpretq_u16_u8(pairs(i, v)), 4)),
                                   0);
        if (m) return i + __builtin_ctzll(m) / 4 + 1;
      }
    if (!vmaxvq_u8(anylf)) return at;
  }
  return at;
}
#endif

bool hasscan(Scan how) {
  switch (how) {
  case Scan::bytes:
    return true;
#if defined(__x86_64__)
  case Scan::sse2:
    return true;
  case Scan::avx2:
    return __builtin_cpu_supports("avx2");
  case Scan::avx512:
    return __builtin_cpu_supports("avx512bw");
#elif defined(__aarch64__)
  case Scan::neon:
    return true;
#endif
  default:
    return false;
  }
}

size_t linescan(const char *b, size_t n, char c, Scan how) {
#if defined(__x86_64__)
  if (how == Scan::sse2) return scansse2(b, n, c);
  if (how == Scan::avx2) return scanavx2(b, n, c);
  if (how == Scan::avx512) return scanavx512(b, n, c);
#elif defined(__aarch64__)
  if (how == Scan::neon) return scanneon(b, n, c);
#else
  (void)how; // bytes alone elsewhere
#endif
  return scanbytes(b, n, c);
}

size_t linescan(const char *b, size_t n, char c) {
  static const Scan best = hasscan(Scan::avx512) ? Scan::avx512
                           : hasscan(Scan::avx2) ? Scan::avx2
                           : hasscan(Scan::sse2) ? Scan::sse2
                           : hasscan(Scan::neon) ? Scan::neon
                                                 : Scan::bytes;
  return linescan(b, n, c, best);
}
