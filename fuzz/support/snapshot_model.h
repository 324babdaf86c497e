#pragma once

#include <json/value.h>

#include "pk36/pk36_data.h"

// The snapshot a record must give, worked out here from the record's bytes
// independently of the plug-in's own tables: 23 scaled registers (single-
// precision quotient, widened), 4 signed 32-bit energy counters divided in
// integers, and the time text without leading zeros.
namespace fuzz {

Json::Value expected_snapshot(const PK36_Data_t& record);

}  // namespace fuzz
