# Golden pages of the display: each test runs ostrel-lcd --frozen on a script and compares what
# it prints with a golden text file, byte for byte.
#
#   ostrel_lcd_golden(NAME SCRIPT GOLDEN PLUGIN_DIR [OPTIONS option...])
#
# NAME names the test (lcd_golden_NAME); SCRIPT and GOLDEN are relative to the calling
# CMakeLists.txt's folder; PLUGIN_DIR is the installation the instance runs from; OPTIONS are
# further ostrel-lcd options, such as --marks. Run the tests with OSTREL_UPDATE_GOLDEN=1 in the
# environment to write the golden files from what the tool prints now:
#
#   OSTREL_UPDATE_GOLDEN=1 ctest --test-dir BUILD -L golden
function(ostrel_lcd_golden name script golden plugin_dir)
  cmake_parse_arguments(ARG "" "" "OPTIONS" ${ARGN})
  get_filename_component(script ${script} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(golden ${golden} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE ";" "|" options "${ARG_OPTIONS}")
  add_test(NAME lcd_golden_${name}
           COMMAND ${CMAKE_COMMAND}
                   -DTOOL=$<TARGET_FILE:ostrel-lcd>
                   -DSCRIPT=${script}
                   -DGOLDEN=${golden}
                   -DPLUGIN_DIR=${plugin_dir}
                   -DOPTIONS=${options}
                   -DACTUAL=${CMAKE_CURRENT_BINARY_DIR}/lcd_golden_${name}.txt
                   -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/RunGolden.cmake)
  set_tests_properties(lcd_golden_${name} PROPERTIES LABELS "lcd;golden" TIMEOUT 120
                       REQUIRED_FILES "${script}")
endfunction()
