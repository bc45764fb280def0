# vuq_add_test(NAME <target> SOURCES <files...> LIBS <libs...> [LABELS <labels...>] [ENV <VAR=value>]
#              [LAUNCHER <command...>] [SERIAL] [PROCESSORS <n>] [RESOURCE_LOCK <name>])
# Builds one GoogleTest executable and registers each of its tests with CTest. ENV takes one
# entry (GoogleTest's discovery splits a longer list into property names); LAUNCHER is a command
# that the test executable runs under, for listing the tests too: `env A=1 B=2` sets variables
# that must be there before the process starts, such as the library path. SERIAL runs each test
# alone, for tests that measure timing against real devices and must not share the processors.
# PROCESSORS tells CTest how many of its -j slots each test takes, for tests that keep several
# processors busy (large pictures encoded in software); RESOURCE_LOCK keeps the tests that name
# the same lock from running at the same time.
function(vuq_add_test)
  cmake_parse_arguments(T "SERIAL" "NAME;PROCESSORS;RESOURCE_LOCK" "SOURCES;LIBS;LABELS;ENV;LAUNCHER" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  # Every test may use the shared fixtures of run_support_fixtures.hpp (files, folders, children).
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/libs/vuq_base/tests)
  target_compile_definitions(${T_NAME} PRIVATE
    VUQ_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
    VUQ_BUILD_DIR="${CMAKE_BINARY_DIR}")
  # GLib's allocations at load time look like leaks to LeakSanitizer in the Debug build.
  set(env "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp:fast_unwind_on_malloc=0")
  if(T_ENV)
    list(APPEND env ${T_ENV})
  endif()
  set(props ENVIRONMENT "${env}")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(T_PROCESSORS)
    list(APPEND props PROCESSORS ${T_PROCESSORS})
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  if(T_LAUNCHER)
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${T_LAUNCHER}")
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# vuq_add_tests_from_dir(PREFIX <prefix> LIBS <libs...> [LABELS ...] [ENV ...])
# Every tests/test_<name>.cpp of the current component becomes its own executable
# <prefix>_<name>_tests, so one area's tests build and run apart from another's.
function(vuq_add_tests_from_dir)
  cmake_parse_arguments(T "" "PREFIX" "LIBS;LABELS;ENV" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_*.cpp)
  foreach(src IN LISTS test_sources)
    get_filename_component(stem ${src} NAME_WE)
    string(REGEX REPLACE "^test_" "" stem ${stem})
    vuq_add_test(NAME ${T_PREFIX}_${stem}_tests SOURCES ${src} LIBS ${T_LIBS}
      LABELS ${T_LABELS} ENV ${T_ENV})
  endforeach()
endfunction()

# vuq_add_gresource(TARGET <target> XML <file.gresource.xml> C_NAME <name>)
# Compiles the resource bundle described by the XML file (paths relative to its folder) into a C
# source of <target> with `void <name>_register_resource(void)` and `GResource* <name>_get_resource(void)`
# (null before the registration); the code registers the bundle itself, so start-up decides when,
# through vuq_ui_components::register_resource_bundle, which waits until GLib has put it in place.
find_program(VUQ_GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
function(vuq_add_gresource)
  cmake_parse_arguments(R "" "TARGET;XML;C_NAME" "" ${ARGN})
  get_filename_component(xml ${R_XML} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(dir ${xml} DIRECTORY)
  execute_process(COMMAND ${VUQ_GLIB_COMPILE_RESOURCES} --generate-dependencies --sourcedir=${dir} ${xml}
    OUTPUT_VARIABLE deps OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\n" ";" deps "${deps}")
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${R_C_NAME}_resources.c)
  add_custom_command(OUTPUT ${output}
    COMMAND ${VUQ_GLIB_COMPILE_RESOURCES} --generate-source --manual-register --c-name=${R_C_NAME}
            --sourcedir=${dir} --target=${output} ${xml}
    DEPENDS ${xml} ${deps}
    COMMENT "Compiling the resource bundle ${R_C_NAME}"
    VERBATIM)
  target_sources(${R_TARGET} PRIVATE ${output})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${xml})
endfunction()

# vuq_test_properties(TESTS <ctest names...> PROPERTIES <name> <value> ...)
# Sets CTest properties on single tests of an executable registered above in the same folder
# (named "Suite.Test", as CTest lists them), such as PROCESSORS for one test that encodes large
# pictures. The tests are known only once CTest has listed them, so the properties are set from
# a file CTest reads after the listing.
function(vuq_test_properties)
  cmake_parse_arguments(P "" "" "TESTS;PROPERTIES" ${ARGN})
  string(MD5 key "${P_TESTS}${P_PROPERTIES}")
  set(file "${CMAKE_CURRENT_BINARY_DIR}/vuq_test_properties_${key}.cmake")
  set(names "")
  foreach(name IN LISTS P_TESTS)
    string(APPEND names " [==[${name}]==]")
  endforeach()
  set(values "")
  foreach(value IN LISTS P_PROPERTIES)
    string(APPEND values " [==[${value}]==]")
  endforeach()
  file(WRITE "${file}" "set_tests_properties(${names} PROPERTIES ${values})\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()
