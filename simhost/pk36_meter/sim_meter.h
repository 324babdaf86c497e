#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "simhost/transport.h"

// A simulated PK36 meter: the one part of the stand-in host that knows the
// meter's register map. Holding registers 0..255; registers 70..100 are its
// measurements (read-only), the rest take whatever is written to them. Every
// read that covers register 70 takes a new measurement, one minute of meter
// time after the last: three-phase voltages near 230 V, currents, powers
// that agree with them, the power factor, 50 Hz, and energy counters that
// grow with the load (the forward active one is past 65.535 kWh, so its high
// word is in use).
namespace simhost {

class SimMeter {
 public:
  static constexpr int kRegisterCount = 256;

  // Meters with different seeds show different (equally plausible) values.
  explicit SimMeter(unsigned seed);

  // What the meter answers to a request: the registers read, the echo of a
  // write, or an exception.
  Reply answer(const Request& request);

 private:
  Reply read(int address, int count);
  Reply write_one(int address, uint16_t value);
  Reply write_many(int address, const std::vector<uint16_t>& values);
  struct Phase {
    double volts;
    double amps;
  };

  void measure();
  Phase next_phase(int index, double minute);
  void store(int address, uint16_t value) { regs_[static_cast<std::size_t>(address)] = value; }
  void store_counter(int high_address, double watt_hours);
  static bool in_range(int address, int count);
  static bool touches_measurements(int address, int count);

  std::array<uint16_t, kRegisterCount> regs_{};
  std::mt19937 rng_;
  long minute_ = 0;
  double forward_wh_ = 123456.0;
  double reverse_wh_ = 1500.0;
  double inductive_varh_ = 45678.0;
  double capacitive_varh_ = 2345.0;
};

}  // namespace simhost
