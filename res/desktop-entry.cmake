# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the desktop entry OUT from TEMPLATE for the program installed as PROGRAM with its
# sound in SOUND_DIR. Run at configure time and again at install time (cmake -P style).
if(PROGRAM MATCHES "[\"`$\\\\]")
    message(FATAL_ERROR "A desktop entry cannot name ${PROGRAM}: choose a prefix without \" ` $ or \\")
endif()
# An Exec argument with a blank in it must be quoted.
if(PROGRAM MATCHES "[^A-Za-z0-9/._+-]")
    set(PROGRAM "\"${PROGRAM}\"")
endif()
configure_file("${TEMPLATE}" "${OUT}" @ONLY)
