#pragma once

#include <cstddef>
#include <cstdint>

// One poll round of the meter, exactly as it is handed to the host, saved as
// history and reloaded from the cache. Packed: no field may be assumed to be
// aligned, so register blocks and the time group are copied in and out as
// bytes, and a field is only ever named through the packed type itself (the
// data id, the time fields of a copy), never through a pointer to the field,
// so the compiler emits the unaligned access the target needs.
struct __attribute__((packed)) PK36_Data_t {
  uint32_t data_id;
  // Measurement block, registers 70..92.
  uint16_t volt_a;
  uint16_t volt_b;
  uint16_t volt_c;
  uint16_t volt_ab;
  uint16_t volt_bc;
  uint16_t volt_ca;
  uint16_t curr_a;
  uint16_t curr_b;
  uint16_t curr_c;
  uint16_t p_a;
  uint16_t p_b;
  uint16_t p_c;
  uint16_t p_total;
  uint16_t q_a;
  uint16_t q_b;
  uint16_t q_c;
  uint16_t q_total;
  uint16_t s_a;
  uint16_t s_b;
  uint16_t s_c;
  uint16_t s_total;
  uint16_t pf_total;
  uint16_t freq;
  // Energy block, registers 93..100; each counter is high word first.
  uint16_t ep_fwd_hi;
  uint16_t ep_fwd_lo;
  uint16_t ep_rev_hi;
  uint16_t ep_rev_lo;
  uint16_t eq_ind_hi;
  uint16_t eq_ind_lo;
  uint16_t eq_cap_hi;
  uint16_t eq_cap_lo;
  // Local completion time of the round, laid out like the host's ttime.
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
};

static_assert(sizeof(PK36_Data_t) == 73, "record is 73 bytes");
static_assert(offsetof(PK36_Data_t, data_id) == 0, "data_id");
static_assert(offsetof(PK36_Data_t, volt_a) == 4, "volt_a");
static_assert(offsetof(PK36_Data_t, volt_b) == 6, "volt_b");
static_assert(offsetof(PK36_Data_t, volt_c) == 8, "volt_c");
static_assert(offsetof(PK36_Data_t, volt_ab) == 10, "volt_ab");
static_assert(offsetof(PK36_Data_t, volt_bc) == 12, "volt_bc");
static_assert(offsetof(PK36_Data_t, volt_ca) == 14, "volt_ca");
static_assert(offsetof(PK36_Data_t, curr_a) == 16, "curr_a");
static_assert(offsetof(PK36_Data_t, curr_b) == 18, "curr_b");
static_assert(offsetof(PK36_Data_t, curr_c) == 20, "curr_c");
static_assert(offsetof(PK36_Data_t, p_a) == 22, "p_a");
static_assert(offsetof(PK36_Data_t, p_b) == 24, "p_b");
static_assert(offsetof(PK36_Data_t, p_c) == 26, "p_c");
static_assert(offsetof(PK36_Data_t, p_total) == 28, "p_total");
static_assert(offsetof(PK36_Data_t, q_a) == 30, "q_a");
static_assert(offsetof(PK36_Data_t, q_b) == 32, "q_b");
static_assert(offsetof(PK36_Data_t, q_c) == 34, "q_c");
static_assert(offsetof(PK36_Data_t, q_total) == 36, "q_total");
static_assert(offsetof(PK36_Data_t, s_a) == 38, "s_a");
static_assert(offsetof(PK36_Data_t, s_b) == 40, "s_b");
static_assert(offsetof(PK36_Data_t, s_c) == 42, "s_c");
static_assert(offsetof(PK36_Data_t, s_total) == 44, "s_total");
static_assert(offsetof(PK36_Data_t, pf_total) == 46, "pf_total");
static_assert(offsetof(PK36_Data_t, freq) == 48, "freq");
static_assert(offsetof(PK36_Data_t, ep_fwd_hi) == 50, "ep_fwd_hi");
static_assert(offsetof(PK36_Data_t, ep_fwd_lo) == 52, "ep_fwd_lo");
static_assert(offsetof(PK36_Data_t, ep_rev_hi) == 54, "ep_rev_hi");
static_assert(offsetof(PK36_Data_t, ep_rev_lo) == 56, "ep_rev_lo");
static_assert(offsetof(PK36_Data_t, eq_ind_hi) == 58, "eq_ind_hi");
static_assert(offsetof(PK36_Data_t, eq_ind_lo) == 60, "eq_ind_lo");
static_assert(offsetof(PK36_Data_t, eq_cap_hi) == 62, "eq_cap_hi");
static_assert(offsetof(PK36_Data_t, eq_cap_lo) == 64, "eq_cap_lo");
static_assert(offsetof(PK36_Data_t, year) == 66, "year");
static_assert(offsetof(PK36_Data_t, month) == 68, "month");
static_assert(offsetof(PK36_Data_t, day) == 69, "day");
static_assert(offsetof(PK36_Data_t, hour) == 70, "hour");
static_assert(offsetof(PK36_Data_t, minute) == 71, "minute");
static_assert(offsetof(PK36_Data_t, second) == 72, "second");
