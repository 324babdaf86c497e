#include "pk36_poll/readings/plausibility.h"

#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>

using namespace pk36poll;

namespace {

// A balanced supply at 230 V, 10 A a phase, power factor 0.8.
Readings balanced() {
  Readings r;
  for (int k = 0; k < 3; ++k) {
    r.at(reg::kVoltageA + k) = 230.0;
    r.at(reg::kLineVoltageAB + k) = 230.0 * std::sqrt(3.0);
    r.at(reg::kCurrentA + k) = 10.0;
    r.at(reg::kApparentA + k) = 2.3;
    r.at(reg::kActiveA + k) = 1.84;
    r.at(reg::kReactiveA + k) = 1.38;
  }
  r.at(reg::kApparentTotal) = 6.9;
  r.at(reg::kActiveTotal) = 5.52;
  r.at(reg::kReactiveA + 3) = 4.14;
  r.at(reg::kPowerFactor) = 0.8;
  r.at(reg::kFrequency) = 50.0;
  return r;
}

struct OffCase {
  const char* name;
  std::function<void(Readings&)> change;
  const char* check;   // the check that must be off
  const char* detail;  // part of its detail
};

void PrintTo(const OffCase& c, std::ostream* os) { *os << c.name; }

class PlausibilityOff : public ::testing::TestWithParam<OffCase> {};

INSTANTIATE_TEST_SUITE_P(
    Faults, PlausibilityOff,
    ::testing::Values(
        OffCase{"FrequencyLow", [](Readings& r) { r.at(reg::kFrequency) = 44.9; }, "frequency",
                "44.90 Hz, outside 45..65 Hz"},
        OffCase{"FrequencyHigh", [](Readings& r) { r.at(reg::kFrequency) = 65.1; }, "frequency",
                "65.10 Hz"},
        // Registers read one off: the phase voltage where the line voltage should be.
        OffCase{"LineVoltageIsAPhaseVoltage",
                [](Readings& r) { r.at(reg::kLineVoltageAB + 1) = 230.0; }, "line voltages",
                "B-C 230.0 V, expected 398.4 V"},
        OffCase{"PhaseVoltageMissing", [](Readings& r) { r.at(reg::kVoltageA + 2) = 0.0; },
                "line voltages", "C-A"},
        OffCase{"ApparentBelowActive", [](Readings& r) { r.at(reg::kApparentA + 1) = 1.5; },
                "apparent power", "S of B 1.500 kVA, expected 2.300 kVA"},
        OffCase{"PowerFactorOff", [](Readings& r) { r.at(reg::kPowerFactor) = 0.6; },
                "apparent power",
                "power factor 0.600, expected 0.800 (total active / total apparent)"},
        OffCase{"TotalActiveNotTheSum", [](Readings& r) { r.at(reg::kActiveTotal) = 3.68; },
                "phase sums", "total P 3.680 kW, expected 5.520 kW"},
        // The table shows 9.999 kW: so does the check, not 10.00.
        OffCase{"AsTheTableShowsIt", [](Readings& r) { r.at(reg::kActiveA) = 9.999; }, "phase sums",
                "total P 5.520 kW, expected 13.679 kW"},
        // P above S: the factor P/S would be above 1; say what is impossible.
        OffCase{"ActiveAboveApparent", [](Readings& r) { r.at(reg::kActiveTotal) = 8.28; },
                "apparent power",
                "total active 8.280 kW is more than total apparent 6.900 kVA, which cannot be"},
        OffCase{"PowerFactorAboveOne", [](Readings& r) { r.at(reg::kPowerFactor) = 1.2; },
                "apparent power", "power factor 1.200 is above 1, which no load has"},
        // A current transformer the wrong way round: -1.840 kW in an unsigned
        // register reads 63.696 kW; the checks name the likely cause.
        OffCase{"ReversedTransformer", [](Readings& r) { r.at(reg::kActiveA) = 63.696; }, "signs",
                "phase A active 63.696 kW, -1.840 kW if signed: current transformer reversed?"},
        OffCase{"ReversedTotal", [](Readings& r) { r.at(reg::kActiveTotal) = 60.016; }, "signs",
                "total active 60.016 kW, -5.520 kW if signed"},
        OffCase{"NegativeReactive", [](Readings& r) { r.at(reg::kReactiveA + 1) = 64.156; },
                "signs", "phase B reactive 64.156 kvar, -1.380 kvar if signed"},
        OffCase{"NegativePowerFactor", [](Readings& r) { r.at(reg::kPowerFactor) = 64.736; },
                "signs", "power factor 64.736, -0.800 if signed: current transformer reversed?"},
        OffCase{"TotalApparentNotTheSum", [](Readings& r) { r.at(reg::kApparentTotal) = 9.2; },
                "apparent power", "total S"}),
    [](const ::testing::TestParamInfo<OffCase>& info) { return info.param.name; });

TEST_P(PlausibilityOff, NamesTheFigureThatIsOff) {
  Readings r = balanced();
  GetParam().change(r);
  bool found = false;
  for (const Check& check : check_plausibility(r)) {
    if (check.name != GetParam().check) continue;
    found = true;
    EXPECT_FALSE(check.ok);
    EXPECT_NE(check.detail.find(GetParam().detail), std::string::npos) << check.detail;
  }
  EXPECT_TRUE(found);
}

TEST(Plausibility, ConsistentFiguresAreOkIncludingAnUnbalancedSupply) {
  Readings r = balanced();
  for (const Check& check : check_plausibility(r)) EXPECT_TRUE(check.ok) << check.detail;
  // Phase A 10 V low: A-B and C-A follow the phasor difference, not sqrt(3) x 230.
  r.at(reg::kVoltageA) = 220.0;
  r.at(reg::kLineVoltageAB) = std::sqrt(220.0 * 220.0 + 230.0 * 230.0 + 220.0 * 230.0);
  r.at(reg::kLineVoltageAB + 2) = r.at(reg::kLineVoltageAB);
  for (const Check& check : check_plausibility(r)) EXPECT_TRUE(check.ok) << check.detail;
}

// A large load in an unsigned register is not taken for a small negative one:
// 40 kW fits its 50 kVA, and -25.536 kW would not say why P and S differ.
TEST(Plausibility, ALargeLoadIsNotAReversedOne) {
  Readings r = balanced();
  for (int k = 0; k < 3; ++k) {
    r.at(reg::kActiveA + k) = 40.0;
    r.at(reg::kReactiveA + k) = 30.0;
    r.at(reg::kApparentA + k) = 50.0;
    r.at(reg::kCurrentA + k) = 217.4;
  }
  r.at(reg::kActiveTotal) = 120.0;
  r.at(reg::kReactiveA + 3) = 90.0;
  r.at(reg::kApparentTotal) = 150.0;
  for (const Check& check : check_plausibility(r)) EXPECT_TRUE(check.ok) << check.detail;
  EXPECT_FALSE(reads_as_negative(r, reg::kActiveA));
}

// Phase A's current transformer the wrong way round: its active and
// reactive power are negative, which the unsigned registers show as some
// 64 kW and kvar, and the totals are what the meter sums with the signs.
// The signs check names it; the apparent power and the phase sums, computed
// from the signed figures, hold.
TEST(Plausibility, AReversedTransformerIsNamedOnceBySigns) {
  constexpr double kRegisterSpan = 65.536;  // an unsigned register's range, in kW or kvar
  Readings r = balanced();
  r.at(reg::kActiveA) = kRegisterSpan - 1.84;
  r.at(reg::kReactiveA) = kRegisterSpan - 1.38;
  r.at(reg::kActiveTotal) = 1.84;
  r.at(reg::kReactiveA + 3) = 1.38;
  r.at(reg::kPowerFactor) = 1.84 / 6.9;
  for (const Check& check : check_plausibility(r)) {
    SCOPED_TRACE(check.name);
    EXPECT_EQ(check.ok, check.name != "signs") << check.detail;
  }
  // Reversed on every phase: every figure negative, the power factor too.
  for (int first : {reg::kActiveA, reg::kReactiveA}) {
    for (int k = 0; k < 4; ++k) r.at(first + k) = kRegisterSpan - balanced().at(first + k);
  }
  r.at(reg::kPowerFactor) = kRegisterSpan - 0.8;
  for (const Check& check : check_plausibility(r)) {
    SCOPED_TRACE(check.name);
    EXPECT_EQ(check.ok, check.name != "signs") << check.detail;
  }
}

TEST(Plausibility, OnlyTheValueThatReadsNegativeIsMarked) {
  Readings r = balanced();
  r.at(reg::kActiveA + 2) = 63.696;
  EXPECT_TRUE(reads_as_negative(r, reg::kActiveA + 2));
  for (int other : {reg::kActiveA, reg::kActiveTotal, reg::kApparentA + 2, reg::kVoltageA}) {
    EXPECT_FALSE(reads_as_negative(r, other)) << other;
  }
}

TEST(Plausibility, AnIdleMeterIsNotOff) {
  Readings r = balanced();
  for (int k = 0; k < 3; ++k) r.at(reg::kCurrentA + k) = 0.0;
  for (int first : {reg::kActiveA, reg::kReactiveA, reg::kApparentA}) {
    for (int k = 0; k < 4; ++k) r.at(first + k) = 0.0;  // the phases and the total
  }
  r.at(reg::kPowerFactor) = 0.0;
  for (const Check& check : check_plausibility(r)) EXPECT_TRUE(check.ok) << check.detail;
}

}  // namespace
