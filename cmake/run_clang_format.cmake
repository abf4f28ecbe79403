# SPDX-License-Identifier: GPL-3.0-or-later
# Run by the format and check_format targets, in the source tree. The file list is taken
# at run time, so files added since the last configure are covered.
execute_process(COMMAND ${CLANG_FORMAT} --version OUTPUT_VARIABLE version COMMAND_ERROR_IS_FATAL ANY)
# Other major versions format differently, so a check with one of them means nothing.
if(NOT version MATCHES "version 14\\.")
    message(FATAL_ERROR "clang-format 14 is needed, found: ${version}")
endif()
execute_process(COMMAND ${GIT} ls-files -- "*.cpp" "*.h" OUTPUT_VARIABLE files
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" files "${files}")
if(NOT files)
    return() # clang-format without files would read its standard input
endif()
if(MODE STREQUAL "check_format")
    set(options --dry-run --Werror)
else()
    set(options -i)
endif()
execute_process(COMMAND ${CLANG_FORMAT} ${options} ${files} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "clang-format: the files named above differ from .clang-format")
endif()
