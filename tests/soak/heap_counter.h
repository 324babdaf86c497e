#pragma once

// Bytes the program has allocated and not freed, counted by the replaced
// allocation functions of heap_counter.cpp (for C libraries without mallinfo).
long counted_heap_in_use();
