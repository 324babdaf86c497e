# The tool's rooms (tools/pk36_poll/<room>/README.md), one object library
# each, naming the rooms it uses; a room uses only those below it.
# pk36_poll_core is every room, everything but main(), shared with the
# tool's tests. Object libraries, so that every object lands in each
# executable, as simhost's must.
#
# This file holds the rooms below line/, which need neither libmodbus nor
# ncurses: tools/CMakeLists.txt includes it and adds the others; the fuzzers
# of the tool's inputs include it alone (fuzz/CMakeLists.txt), and take
# these rooms as pk36_poll_lower_rooms.
get_filename_component(PK36_POLL_ROOT ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
add_library(pk36_poll_core INTERFACE)
add_library(pk36_poll_lower_rooms INTERFACE)
# pk36_poll_room(ROOM SOURCES FILE... [USES ROOM_TARGET...]): FILEs under tools/.
function(pk36_poll_room room)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;USES")
  list(TRANSFORM arg_SOURCES PREPEND ${PK36_POLL_ROOT}/)
  add_library(pk36_poll_${room} OBJECT ${arg_SOURCES})
  target_include_directories(pk36_poll_${room} PUBLIC ${PK36_POLL_ROOT})
  target_link_libraries(pk36_poll_${room} PUBLIC pk36_host_headers ${arg_USES}
                        PRIVATE pk36_warnings)
  target_sources(pk36_poll_core INTERFACE $<TARGET_OBJECTS:pk36_poll_${room}>)
  target_link_libraries(pk36_poll_core INTERFACE pk36_poll_${room})
endfunction()

pk36_poll_room(base SOURCES
  pk36_poll/base/append_file.cpp
  pk36_poll/base/printf_text.cpp
  pk36_poll/base/response_times.cpp
  pk36_poll/base/shown_text.cpp
  pk36_poll/base/stop_signals.cpp
  pk36_poll/base/wall_clock.cpp)
pk36_poll_room(readings USES pk36_poll_base SOURCES
  pk36_poll/readings/meter_values.cpp
  pk36_poll/readings/plausibility.cpp
  pk36_poll/readings/readings.cpp
  pk36_poll/readings/register_map_text.cpp
  pk36_poll/readings/register_values.cpp)
pk36_poll_room(rounds USES pk36_poll_readings pk36_poll_base SOURCES
  pk36_poll/rounds/round.cpp)
pk36_poll_room(outputs USES pk36_poll_rounds pk36_poll_readings pk36_poll_base SOURCES
  pk36_poll/outputs/output_channel.cpp
  pk36_poll/outputs/stream_reports.cpp)
foreach(room base readings rounds outputs)
  target_sources(pk36_poll_lower_rooms INTERFACE $<TARGET_OBJECTS:pk36_poll_${room}>)
  target_link_libraries(pk36_poll_lower_rooms INTERFACE pk36_poll_${room})
endforeach()
