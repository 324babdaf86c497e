/*
 * Numbers the parity choices that KVXSPDevice::SendParityData accepts alongside its data.
 */
#pragma once

enum EnumParity { PARITY_NONE = 0, PARITY_ODD = 1, PARITY_EVEN = 2 };
