#include "pk36_poll/readings/plausibility.h"

#include <cmath>
#include <cstdio>
#include <optional>

#include "pk36_poll/base/printf_text.h"

namespace pk36poll {

namespace {

constexpr double kMinHz = 45.0;
constexpr double kMaxHz = 65.0;
// Relative tolerances, with an absolute floor of a few register steps so
// that rounding on small figures does not count as off.
constexpr double kVoltageTolerance = 0.03;
constexpr double kVoltageFloor = 1.0;
constexpr double kPowerTolerance = 0.03;
constexpr double kPowerFloor = 0.02;
constexpr double kFactorTolerance = 0.02;
constexpr double kSumTolerance = 0.02;
constexpr double kSumFloor = 0.01;

bool near(double actual, double expected, double relative, double floor) {
  return std::fabs(actual - expected) <= relative * std::fabs(expected) + floor;
}

// The figure as the table shows it, then what it should be, both with the
// unit: "B-C 230.0 V, expected 398.4 V".
std::string figure(const std::string& what, double actual, double expected, const char* unit,
                   int decimals) {
  char text[160];
  std::snprintf(text, sizeof(text), "%s %.*f %s, expected %.*f %s", what.c_str(), decimals, actual,
                unit, decimals, expected, unit);
  return text;
}

int decimals_of(int register_number) { return kMeterValues[index_of(register_number)].decimals; }

const MeterValue& value_of(int register_number) { return kMeterValues[index_of(register_number)]; }

// A register that reads as a small negative number taken as unsigned: its
// value as signed, when that fits the apparent power beside it (a power
// factor: 1) and the unsigned one does not.
std::optional<double> reads_negative(const Readings& r, int register_number, double bound) {
  const double shown = r.at(register_number);
  const std::optional<double> as_signed = signed_reading(value_of(register_number), shown);
  if (!as_signed || std::fabs(*as_signed) > bound) return std::nullopt;
  if (std::fabs(shown) <= bound) return std::nullopt;
  return as_signed;
}

double apparent_bound(const Readings& r, int apparent_register) {
  return r.at(apparent_register) * (1.0 + kPowerTolerance) + kPowerFloor;
}

// Active and reactive power of phase k (3: total) against its apparent power.
std::optional<double> power_negative(const Readings& r, int first, int k) {
  return reads_negative(r, first + k, apparent_bound(r, reg::kApparentA + k));
}

// The figure as the meter meant it: an active or reactive power or the
// power factor that reads as a small negative number taken as unsigned is
// that negative number, so that a reversed current transformer is named by
// the signs check alone, not again by the checks that relate the powers.
double meant(const Readings& r, int register_number) {
  if (register_number == reg::kPowerFactor) {
    return reads_negative(r, register_number, 1.0 + kFactorTolerance)
        .value_or(r.at(register_number));
  }
  for (int first : {reg::kActiveA, reg::kReactiveA}) {
    const int k = register_number - first;
    if (k >= 0 && k < 4) return power_negative(r, first, k).value_or(r.at(register_number));
  }
  return r.at(register_number);
}

// Whether the phases' active powers, and their reactive powers, each flow
// the same way (none of them, as meant, below zero while another is above).
bool phases_agree_in_sign(const Readings& r) {
  for (int first : {reg::kActiveA, reg::kReactiveA}) {
    bool below = false, above = false;
    for (int k = 0; k < 3; ++k) {
      const double v = meant(r, first + k);
      below = below || v < 0;
      above = above || v > 0;
    }
    if (below && above) return false;
  }
  return true;
}

// Collects the figures that are off into one check.
class CheckBuilder {
 public:
  explicit CheckBuilder(const char* name) { check_.name = name; }
  void expect(bool ok, const std::string& detail) {
    if (ok) return;
    check_.ok = false;
    check_.detail += (check_.detail.empty() ? "" : "; ") + detail;
  }
  Check done() { return check_; }

 private:
  Check check_;
};

Check frequency(const Readings& r) {
  CheckBuilder check("frequency");
  const double hz = r.at(reg::kFrequency);
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f Hz, outside %.0f..%.0f Hz", decimals_of(reg::kFrequency),
                hz, kMinHz, kMaxHz);
  check.expect(hz >= kMinHz && hz <= kMaxHz, text);
  return check.done();
}

Check line_voltages(const Readings& r) {
  static const char* const kNames[3] = {"A-B", "B-C", "C-A"};
  CheckBuilder check("line voltages");
  for (int k = 0; k < 3; ++k) {
    const double a = r.at(reg::kVoltageA + k);
    const double b = r.at(reg::kVoltageA + (k + 1) % 3);
    const double expected = std::sqrt(a * a + b * b + a * b);
    const double actual = r.at(reg::kLineVoltageAB + k);
    check.expect(near(actual, expected, kVoltageTolerance, kVoltageFloor),
                 figure(kNames[k], actual, expected, "V", decimals_of(reg::kLineVoltageAB)));
  }
  return check.done();
}

Check apparent_power(const Readings& r) {
  static const char* const kNames[4] = {"S of A", "S of B", "S of C", "total S"};
  CheckBuilder check("apparent power");
  for (int k = 0; k < 3; ++k) {
    const double expected = std::hypot(meant(r, reg::kActiveA + k), meant(r, reg::kReactiveA + k));
    const double s = r.at(reg::kApparentA + k);
    check.expect(near(s, expected, kPowerTolerance, kPowerFloor),
                 figure(kNames[k], s, expected, "kVA", decimals_of(reg::kApparentA)));
  }
  const double total = r.at(reg::kApparentTotal);
  const double expected = std::hypot(meant(r, reg::kActiveTotal), meant(r, reg::kReactiveA + 3));
  if (!phases_agree_in_sign(r)) {
    // The total is the phases' sum, which is more than that of the totals
    // when some phase's power flows the other way.
    check.expect(total >= expected * (1.0 - kPowerTolerance) - kPowerFloor,
                 figure(kNames[3], total, expected, "kVA", decimals_of(reg::kApparentA)) +
                     " at least");
  } else {
    check.expect(near(total, expected, kPowerTolerance, kPowerFloor),
                 figure(kNames[3], total, expected, "kVA", decimals_of(reg::kApparentA)));
  }
  const double pf = meant(r, reg::kPowerFactor);
  char text[160];
  // A power factor is at most 1: above it, the figure itself is wrong.
  std::snprintf(text, sizeof(text), "power factor %.3f is above 1, which no load has", pf);
  check.expect(std::fabs(pf) <= 1.0 + kFactorTolerance, text);
  const double s = r.at(reg::kApparentTotal);
  const double p = meant(r, reg::kActiveTotal);
  if (s > kPowerFloor && std::fabs(p) > s * (1.0 + kPowerTolerance) + kPowerFloor) {
    std::snprintf(text, sizeof(text),
                  "total active %.3f kW is more than total apparent %.3f kVA, which cannot be", p,
                  s);
    check.expect(false, text);
  } else if (s > kPowerFloor && std::fabs(pf) <= 1.0 + kFactorTolerance) {
    const double expected = p / s;
    std::snprintf(text, sizeof(text),
                  "power factor %.3f, expected %.3f (total active / total "
                  "apparent)",
                  pf, expected);
    check.expect(std::fabs(pf - expected) <= kFactorTolerance, text);
  }
  return check.done();
}

Check phase_sums(const Readings& r) {
  static const char* const kNames[3] = {"P", "Q", "S"};
  static const int kFirst[3] = {reg::kActiveA, reg::kReactiveA, reg::kApparentA};
  static const char* const kUnits[3] = {"kW", "kvar", "kVA"};
  CheckBuilder check("phase sums");
  for (int k = 0; k < 3; ++k) {
    const int first = kFirst[k];
    const double sum = meant(r, first) + meant(r, first + 1) + meant(r, first + 2);
    const double total = meant(r, first + 3);
    char what[32];
    std::snprintf(what, sizeof(what), "total %s", kNames[k]);
    check.expect(near(total, sum, kSumTolerance, kSumFloor),
                 figure(what, total, sum, kUnits[k], decimals_of(kFirst[k])));
  }
  return check.done();
}

// The most common wiring fault: a current transformer the wrong way round
// makes its phase's active power negative, which an unsigned register shows
// as some 65 kW.
Check signs(const Readings& r) {
  CheckBuilder check("signs");
  for (int first : {reg::kActiveA, reg::kReactiveA}) {
    for (int k = 0; k < 4; ++k) {
      const std::optional<double> v = power_negative(r, first, k);
      if (!v) continue;
      const MeterValue& value = value_of(first + k);
      check.expect(false,
                   printf_text("%s %.*f %s, %.*f %s if signed%s", value.label, value.decimals,
                               r.at(first + k), value.unit, value.decimals, *v, value.unit,
                               first == reg::kActiveA ? ": current transformer reversed?" : ""));
    }
  }
  const MeterValue& factor = value_of(reg::kPowerFactor);
  const std::optional<double> pf = reads_negative(r, reg::kPowerFactor, 1.0 + kFactorTolerance);
  if (pf) {
    check.expect(false,
                 printf_text("%s %.*f, %.*f if signed: current transformer reversed?", factor.label,
                             factor.decimals, r.at(reg::kPowerFactor), factor.decimals, *pf));
  }
  return check.done();
}

}  // namespace

bool reads_as_negative(const Readings& readings, int register_number) {
  if (register_number == reg::kPowerFactor) {
    return reads_negative(readings, register_number, 1.0 + kFactorTolerance).has_value();
  }
  for (int first : {reg::kActiveA, reg::kReactiveA}) {
    const int k = register_number - first;
    if (k >= 0 && k < 4) return power_negative(readings, first, k).has_value();
  }
  return false;
}

std::vector<Check> check_plausibility(const Readings& readings) {
  return {frequency(readings), line_voltages(readings), apparent_power(readings),
          phase_sums(readings), signs(readings)};
}

}  // namespace pk36poll
