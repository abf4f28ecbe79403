# SPDX-License-Identifier: GPL-3.0-or-later
# `format` rewrites the C++ files git tracks by the .clang-format at the root;
# `check_format` changes nothing and fails when a file differs from it.
find_program(CLANG_FORMAT NAMES clang-format-14 clang-format)
find_package(Git QUIET)
if(CLANG_FORMAT AND GIT_FOUND)
    foreach(mode format check_format)
        add_custom_target(${mode}
            COMMAND ${CMAKE_COMMAND} -DMODE=${mode} -DCLANG_FORMAT=${CLANG_FORMAT} -DGIT=${GIT_EXECUTABLE}
                    -P ${CMAKE_CURRENT_LIST_DIR}/run_clang_format.cmake
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} VERBATIM USES_TERMINAL)
    endforeach()
endif()
