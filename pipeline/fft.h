#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace vellumor {

// An in-place radix-2 complex FFT of one power-of-two size. The twiddles and the bit-reversal
// order are made with it, so a transform allocates nothing.
class Fft {
 public:
  explicit Fft(std::size_t size);  // a power of two, at least 2

  std::size_t size() const { return twiddles_.size() * 2; }

  // Forward: X[k] = sum x[n] e^{-2 pi i k n / N}. Inverse: the same with +i, not scaled.
  void forward(std::span<std::complex<float>> data) const { transform(data, false); }
  void inverse(std::span<std::complex<float>> data) const { transform(data, true); }

 private:
  void transform(std::span<std::complex<float>> data, bool inverse) const;

  std::vector<std::complex<float>> twiddles_;  // e^{-2 pi i k / N}, k < N / 2
  std::vector<std::size_t> reversed_;
};

}  // namespace vellumor
