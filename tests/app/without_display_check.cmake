# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the program without any display and checks how it ends: exit status 1, nothing on
# standard output, and on standard error the message that points at the terminal tool.
#   cmake -DPROGRAM=... -P without_display_check.cmake
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
        --unset=QT_QPA_PLATFORM ${PROGRAM}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 20)
if(NOT "${result}" STREQUAL "1")
    message(FATAL_ERROR "expected exit status 1, got \"${result}\"; standard error:\n${err}")
endif()
if(NOT "${out}" STREQUAL "")
    message(FATAL_ERROR "expected nothing on standard output, got:\n${out}")
endif()
set(expected "quillon: no graphical display found (DISPLAY and WAYLAND_DISPLAY are not set).\nStart Quillon from a desktop session, or search from a terminal with quillon-search KEYWORD.\n")
if(NOT "${err}" STREQUAL "${expected}")
    message(FATAL_ERROR "standard error differs; expected:\n${expected}got:\n${err}")
endif()
