// Cleaning skips the lines that cannot be separator lines. Looking for each
// '#' with memchr, then back for the line feed before it, cost 7 % of the
// run's time on a batch of real articles: yEnc and shell archives carry a
// '#' every few lines. Testing a whole 256-byte step for a line feed followed
// by '#' costs one branch a step, and made the run 4 % faster; steps of 64
// bytes with the column kept exactly gained nothing.
#include "linescan.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

// What a step says when it holds a line feed but none followed by c.
constexpr size_t NONE = SCANSTEP + 1;

// The step at b, with the byte after it: 0 for no line feed, else the offset
// past the first line feed followed by c (at most SCANSTEP), or NONE.
static size_t stepbytes(const char *b, char c) {
  bool lf = false;
  for (size_t i = 0; i < SCANSTEP; i++) {
    if (b[i] != '\n') continue;
    if (b[i + 1] == c) return i + 1;
    lf = true;
  }
  return lf ? NONE : 0;
}

#if defined(__x86_64__)
static size_t stepsse2(const char *b, char c) {
  const __m128i lf = _mm_set1_epi8('\n'), want = _mm_set1_epi8(c);
  __m128i anylf = _mm_setzero_si128(), anypair = _mm_setzero_si128();
  for (size_t i = 0; i < SCANSTEP; i += 16) {
    __m128i at = _mm_cmpeq_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i)), lf);
    __m128i next = _mm_cmpeq_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i + 1)), want);
    anylf = _mm_or_si128(anylf, at);
    anypair = _mm_or_si128(anypair, _mm_and_si128(at, next));
  }
  if (_mm_movemask_epi8(anypair)) return stepbytes(b, c);
  return _mm_movemask_epi8(anylf) ? NONE : 0;
}

__attribute__((target("avx2"))) static size_t stepavx2(const char *b, char c) {
  const __m256i lf = _mm256_set1_epi8('\n'), want = _mm256_set1_epi8(c);
  __m256i anylf = _mm256_setzero_si256(), anypair = _mm256_setzero_si256();
  for (size_t i = 0; i < SCANSTEP; i += 32) {
    __m256i at = _mm256_cmpeq_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + i)), lf);
    __m256i next = _mm256_cmpeq_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + i + 1)), want);
    anylf = _mm256_or_si256(anylf, at);
    anypair = _mm256_or_si256(anypair, _mm256_and_si256(at, next));
  }
  if (_mm256_movemask_epi8(anypair)) return stepbytes(b, c);
  return _mm256_movemask_epi8(anylf) ? NONE : 0;
}

__attribute__((target("avx512f,avx512bw"))) static size_t
stepavx512(const char *b, char c) {
  const __m512i lf = _mm512_set1_epi8('\n'), want = _mm512_set1_epi8(c);
  __mmask64 anylf = 0, anypair = 0;
  for (size_t i = 0; i < SCANSTEP; i += 64) {
    __mmask64 at = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(b + i), lf);
    anylf |= at;
    anypair |=
        _mm512_mask_cmpeq_epi8_mask(at, _mm512_loadu_si512(b + i + 1), want);
  }
  if (anypair) return stepbytes(b, c);
  return anylf ? NONE : 0;
}
#elif defined(__aarch64__)
static size_t stepneon(const char *b, char c) {
  const uint8x16_t lf = vdupq_n_u8('\n'), want = vdupq_n_u8(c);
  uint8x16_t anylf = vdupq_n_u8(0), anypair = vdupq_n_u8(0);
  for (size_t i = 0; i < SCANSTEP; i += 16) {
    uint8x16_t at =
        vceqq_u8(vld1q_u8(reinterpret_cast<const uint8_t *>(b + i)), lf);
    uint8x16_t next =
        vceqq_u8(vld1q_u8(reinterpret_cast<const uint8_t *>(b + i + 1)), want);
    anylf = vorrq_u8(anylf, at);
    anypair = vorrq_u8(anypair, vandq_u8(at, next));
  }
  if (vmaxvq_u8(anypair)) return stepbytes(b, c);
  return vmaxvq_u8(anylf) ? NONE : 0;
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
  size_t (*step)(const char *, char) = stepbytes;
#if defined(__x86_64__)
  if (how == Scan::sse2) step = stepsse2;
  if (how == Scan::avx2) step = stepavx2;
  if (how == Scan::avx512) step = stepavx512;
#elif defined(__aarch64__)
  if (how == Scan::neon) step = stepneon;
#endif
  size_t at = 0;
  for (; at + SCANSTEP < n; at += SCANSTEP) {
    size_t k = step(b + at, c);
    if (k != NONE) return at + k;
  }
  return at;
}

size_t linescan(const char *b, size_t n, char c) {
  static const Scan best = hasscan(Scan::avx512) ? Scan::avx512
                           : hasscan(Scan::avx2) ? Scan::avx2
                           : hasscan(Scan::sse2) ? Scan::sse2
                           : hasscan(Scan::neon) ? Scan::neon
                                                 : Scan::bytes;
  return linescan(b, n, c, best);
}
