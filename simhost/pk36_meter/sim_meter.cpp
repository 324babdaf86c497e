/*
 * Plays a three-phase meter in memory: a request is checked, then served from one set of
 * registers, or refused with a Modbus exception code. A read that covers the first measurement
 * register makes a new set of readings first. Each set moves the meter's own clock on by one
 * minute, so its time passes with polls and not with the wall clock. Voltage and current follow
 * slow sine waves with seeded noise, and the energy counters add up the resulting power.
 */
#include "simhost/pk36_meter/sim_meter.h"

#include <cmath>

#include "host/modbus_protocol.h"
#include "pk36/register_map.h"

namespace simhost {

namespace {

constexpr int kFirstMeasurement = pk36::kMainBlock.first_register;
// Inclusive, hence the minus one; touches_measurements relies on it.
constexpr int kLastMeasurement = pk36::kEnergyBlock.first_register + pk36::kEnergyBlock.count - 1;
constexpr double kTwoPi = 6.283185307179586;

// Register numbers of the measurement block, in the meter's order.
enum Register {
  // Per-phase names give the first of three consecutive registers: the phase voltages are 70, 71
  // and 72. From 93 on, each counter takes two registers, high word first.
  kVoltA = 70,
  kVoltAB = 73,
  kCurrA = 76,
  kPowerA = 79,
  kPowerTotal = 82,
  kReactiveA = 83,
  kReactiveTotal = 86,
  kApparentA = 87,
  kApparentTotal = 90,
  kPowerFactor = 91,
  kFrequency = 92,
  kForwardActive = 93,
  kReverseActive = 95,
  kInductive = 97,
  kCapacitive = 99,
};

// Rounds to the nearest step: 230.04 V at scale 10 becomes 2300. The scaled value has to lie
// within 0 to 65535, since the cast would wrap it.
uint16_t to_register(double scaled_value, double scale) {
  return static_cast<uint16_t>(std::lround(scaled_value * scale));
}

double wave(double amplitude, double period_minutes, double phase, double minute) {
  return amplitude * std::sin(kTwoPi * minute / period_minutes + phase);
}

Reply exception(int code) { return Reply::refused(code); }

}  // namespace

// Measures once so that a read starting past the first measurement register finds readings even
// before any poll.
SimMeter::SimMeter(unsigned seed) : rng_(seed) { measure(); }

bool SimMeter::in_range(int address, int count) {
  return address >= 0 && count >= 1 && address + count <= kRegisterCount;
}

// One shared register is enough, so a block write that merely reaches into the measurements is
// refused.
bool SimMeter::touches_measurements(int address, int count) {
  return address <= kLastMeasurement && address + count > kFirstMeasurement;
}

Reply SimMeter::answer(const Request& request) {
  switch (request.kind) {
    case Request::Kind::kRead:
      // Its registers are holding registers; it has no input registers.
      if (request.input) return exception(kIllegalFunction);
      return read(request.address, request.count);
    case Request::Kind::kWriteOne:
      return write_one(request.address, request.values.at(0));
    case Request::Kind::kWriteMany:
      return write_many(request.address, request.values);
  }
  return Reply::failure("unknown request");
}

Reply SimMeter::read(int address, int count) {
  // The count is checked before the address, so a read that is both too long and out of range is
  // refused for its count.
  if (count < 1 || count > modbus::kMaxReadRegisters) return exception(kIllegalDataValue);
  if (!in_range(address, count)) return exception(kIllegalDataAddress);
  // Reads that start further on do not measure again, so the later blocks of a round show the same
  // minute as its first.
  if (address <= kFirstMeasurement && address + count > kFirstMeasurement) measure();
  const auto first = regs_.begin() + address;
  return Reply::registers_read(std::vector<uint16_t>(first, first + count));
}

Reply SimMeter::write_one(int address, uint16_t value) {
  if (!in_range(address, 1) || touches_measurements(address, 1)) {
    return exception(kIllegalDataAddress);
  }
  store(address, value);
  return Reply::write_echo(static_cast<uint16_t>(address), value);
}

Reply SimMeter::write_many(int address, const std::vector<uint16_t>& values) {
  const int count = static_cast<int>(values.size());
  if (count < 1 || count > modbus::kMaxWriteRegisters) return exception(kIllegalDataValue);
  // The whole range is checked before anything is stored, so a refused write changes no register.
  if (!in_range(address, count) || touches_measurements(address, count)) {
    return exception(kIllegalDataAddress);
  }
  for (int k = 0; k < count; ++k) store(address + k, values[static_cast<std::size_t>(k)]);
  return Reply::write_echo(static_cast<uint16_t>(address), static_cast<uint16_t>(count));
}

SimMeter::Phase SimMeter::next_phase(int index, double minute) {
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  static constexpr double kVolts[3] = {230.0, 229.0, 231.0};
  static constexpr double kAmps[3] = {12.0, 9.0, 15.0};
  const double shift = 2.1 * index;
  Phase p;
  p.volts = kVolts[index] + wave(2.5, 37.0 + 4 * index, shift, minute) + 0.3 * noise(rng_);
  p.amps = kAmps[index] + wave(4.0, 60.0 + 15 * index, shift, minute) + 0.2 * noise(rng_);
  return p;
}

// Every derived figure is computed from the rounded registers it depends on,
// so the meter's own figures agree with each other as a real meter's do.
void SimMeter::measure() {
  const double minute = static_cast<double>(minute_++);
  const double power_factor = 0.93 + wave(0.04, 90.0, 0.5, minute);
  // The power factor stays between 0.89 and 0.97, so the root is real.
  const double reactive_factor = std::sqrt(1.0 - power_factor * power_factor);

  double volts[3];
  long p_total = 0, q_total = 0, s_total = 0;
  for (int k = 0; k < 3; ++k) {
    const Phase phase = next_phase(k, minute);
    store(kVoltA + k, to_register(phase.volts, 10));
    store(kCurrA + k, to_register(phase.amps, 1000));
    volts[k] = regs_[static_cast<std::size_t>(kVoltA + k)] / 10.0;
    const double amps = regs_[static_cast<std::size_t>(kCurrA + k)] / 1000.0;
    // Registers 2300 and 12000 give 230.0 V times 12.0 A, 2760 VA; at a factor of 0.93 the power
    // register gets 2567.
    const double va = volts[k] * amps;
    store(kApparentA + k, to_register(va, 1));
    store(kPowerA + k, to_register(va * power_factor, 1));
    store(kReactiveA + k, to_register(va * reactive_factor, 1));
    s_total += regs_[static_cast<std::size_t>(kApparentA + k)];
    p_total += regs_[static_cast<std::size_t>(kPowerA + k)];
    q_total += regs_[static_cast<std::size_t>(kReactiveA + k)];
  }
  // Line voltage between two phases 120 degrees apart.
  for (int k = 0; k < 3; ++k) {
    // The cosine of 120 degrees is -0.5, which turns the law of cosines' last term into plus a *
    // b. Two phases at 230 V give 398.4 V, stored as 3984. The last pair wraps round to the first
    // phase.
    const double a = volts[k];
    const double b = volts[(k + 1) % 3];
    store(kVoltAB + k, to_register(std::sqrt(a * a + b * b + a * b), 10));
  }
  store(kPowerTotal, static_cast<uint16_t>(p_total));
  store(kReactiveTotal, static_cast<uint16_t>(q_total));
  store(kApparentTotal, static_cast<uint16_t>(s_total));
  // Taken from the rounded totals, not from power_factor. The divisor cannot be zero, because no
  // phase current falls below 4.8 A.
  store(kPowerFactor,
        to_register(static_cast<double>(p_total) / static_cast<double>(s_total), 1000));
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  store(kFrequency, to_register(50.0 + wave(0.03, 13.0, 0.0, minute) + 0.01 * noise(rng_), 100));

  // One minute at this load.
  forward_wh_ += static_cast<double>(p_total) / 60.0;
  inductive_varh_ += static_cast<double>(q_total) / 60.0;
  store_counter(kForwardActive, forward_wh_);
  store_counter(kReverseActive, reverse_wh_);
  store_counter(kInductive, inductive_varh_);
  store_counter(kCapacitive, capacitive_varh_);
}

// Drops the fraction, then splits the value: 70000.9 becomes 70000, stored as 1 and 4464.
void SimMeter::store_counter(int high_address, double watt_hours) {
  const auto value = static_cast<uint32_t>(watt_hours);
  store(high_address, static_cast<uint16_t>(value >> 16));
  store(high_address + 1, static_cast<uint16_t>(value & 0xFFFFu));
}

}  // namespace simhost
