#pragma once

#include <string>
#include <vector>

#include "pk36_poll/readings/readings.h"

// Checks that tell whether the meter, the slave address and the wiring are
// right, which no CRC can: the figures of one meter must agree with each
// other and with a three-phase supply.
namespace pk36poll {

struct Check {
  std::string name;
  bool ok = true;
  std::string detail;  // the figure that is off, when !ok
};

// Frequency within 45..65 Hz; each line voltage near the phasor difference
// of its two phase voltages (sqrt(3) times them on a balanced supply); each
// apparent power near sqrt(P^2 + Q^2), and the power factor near P / S; the
// phase sums of P, Q and S near their totals.
// And no power or power factor that reads as a small negative number taken
// as unsigned ("signs": a current transformer the wrong way round).
std::vector<Check> check_plausibility(const Readings& readings);

// Whether the register's value is one of those.
bool reads_as_negative(const Readings& readings, int register_number);

}  // namespace pk36poll
