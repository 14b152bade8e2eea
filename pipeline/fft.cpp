/*
 * Reorders the data by bit-reversed index, then merges sub-transforms of length 1, 2, 4 and so on
 * in place, reading tables that the constructor filled; the inverse differs only in the twiddles'
 * sign.
 */
#include "pipeline/fft.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace vellumor {

Fft::Fft(std::size_t size) : twiddles_(size / 2), reversed_(size) {
  for (std::size_t k = 0; k < twiddles_.size(); ++k) {
    twiddles_[k] = std::polar(1.0, -2.0 * std::numbers::pi * double(k) / double(size));
  }
  std::size_t bits = 0;
  while ((std::size_t(1) << bits) < size) ++bits;
  for (std::size_t i = 0; i < size; ++i) {
    std::size_t r = 0;
    // Mirrors the low bits of i: for size 8, 1 (001) becomes 4 (100).
    for (std::size_t b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
    reversed_[i] = r;
  }
}

void Fft::transform(std::span<std::complex<float>> data, bool inverse) const {
  const std::size_t n = reversed_.size();
  for (std::size_t i = 0; i < n; ++i) {
    // The reversal is its own inverse, so without the test each pair would be swapped twice and
    // end where it began.
    if (i < reversed_[i]) std::swap(data[i], data[reversed_[i]]);
  }
  // Real arithmetic: a complex product through the library checks for infinities and costs a
  // call per butterfly.
  const float sign = inverse ? -1.0f : 1.0f;
  for (std::size_t half = 1; half < n; half *= 2) {
    const std::size_t stride = n / (2 * half);
    for (std::size_t start = 0; start < n; start += 2 * half) {
      for (std::size_t k = 0; k < half; ++k) {
        const std::complex<float> w = twiddles_[k * stride];
        const float wr = w.real();
        const float wi = sign * w.imag();
        std::complex<float>& top = data[start + k];
        std::complex<float>& bottom = data[start + k + half];
        const float oddRe = wr * bottom.real() - wi * bottom.imag();
        const float oddIm = wr * bottom.imag() + wi * bottom.real();
        // Written before top, because both results need the old top.
        bottom = {top.real() - oddRe, top.imag() - oddIm};
        top = {top.real() + oddRe, top.imag() + oddIm};
      }
    }
  }
}

}  // namespace vellumor
