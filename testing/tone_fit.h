#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <span>
#include <vector>

namespace vellumor::test {

// Signal-to-noise ratio of one window of a recorded test signal: tones at fixed `frequencies` (Hz,
// at `rate`), fitted by least squares with free amplitude and phase, plus DC, against what they
// leave unexplained. A tone whose pitch wandered, a gap, a click or noise all count as noise.
inline double toneFitSnr(std::span<const float> window, std::span<const double> frequencies,
                         double rate) {
  const std::size_t tones = frequencies.size();
  const std::size_t terms = 2 * tones + 1;
  // Each tone's cosine and sine as a rotating unit vector.
  std::vector<std::complex<double>> step(tones);
  for (std::size_t k = 0; k < tones; ++k) {
    step[k] = std::polar(1.0, 2.0 * std::numbers::pi * frequencies[k] / rate);
  }
  std::vector<std::complex<double>> phasor(tones);
  std::vector<double> basis(terms);
  const auto forEachSample = [&](auto&& visit) {
    std::fill(phasor.begin(), phasor.end(), 1.0);
    basis[terms - 1] = 1.0;
    for (const float sample : window) {
      for (std::size_t k = 0; k < tones; ++k) {
        basis[2 * k] = phasor[k].real();
        basis[2 * k + 1] = phasor[k].imag();
        phasor[k] *= step[k];
      }
      visit(double(sample));
    }
  };
  // The normal equations, augmented with the right-hand side.
  std::vector<std::vector<double>> normal(terms, std::vector<double>(terms + 1));
  forEachSample([&](double y) {
    for (std::size_t i = 0; i < terms; ++i) {
      for (std::size_t j = i; j < terms; ++j) normal[i][j] += basis[i] * basis[j];
      normal[i][terms] += basis[i] * y;
    }
  });
  for (std::size_t i = 0; i < terms; ++i) {
    for (std::size_t j = 0; j < i; ++j) normal[i][j] = normal[j][i];
  }
  for (std::size_t p = 0; p < terms; ++p) {  // Gaussian elimination (positive definite)
    for (std::size_t r = p + 1; r < terms; ++r) {
      const double factor = normal[r][p] / normal[p][p];
      for (std::size_t c = p; c <= terms; ++c) normal[r][c] -= factor * normal[p][c];
    }
  }
  std::vector<double> fit(terms);
  for (std::size_t p = terms; p-- > 0;) {
    double sum = normal[p][terms];
    for (std::size_t c = p + 1; c < terms; ++c) sum -= normal[p][c] * fit[c];
    fit[p] = sum / normal[p][p];
  }
  double signal = 0.0;
  double residual = 0.0;
  forEachSample([&](double y) {
    double model = 0.0;
    for (std::size_t i = 0; i < terms; ++i) model += fit[i] * basis[i];
    signal += (model - fit[terms - 1]) * (model - fit[terms - 1]);
    residual += (y - model) * (y - model);
  });
  return 10.0 * std::log10(signal / residual);
}

}  // namespace vellumor::test
