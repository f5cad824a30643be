# phonark_program(<target> <folder>): the program is built into build/root/<folder>
# and installed into <prefix>/<folder>, so both trees have one layout.
function(phonark_program target folder)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PHONARK_ROOT_DIR}/${folder})
  install(TARGETS ${target} RUNTIME DESTINATION ${folder})
endfunction()

# phonark_test(<name> LABEL <label> SOURCES <files...> LIBS <libs...>)
# One GoogleTest binary per module; each test case is its own ctest entry.
function(phonark_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT PHONARK_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE PHONARK_BUILD_ROOT="${PHONARK_ROOT_DIR}"
                                             PHONARK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name} PROPERTIES LABELS ${T_LABEL} DISCOVERY_TIMEOUT 60)
endfunction()

# phonark_fuzz(<name> SOURCES <files...> LIBS <libs...>)
# A fuzz target defines LLVMFuzzerTestOneInput. With clang and
# -DPHONARK_FUZZ=ON it becomes a libFuzzer program (fuzz_<name>). In every
# build it is also linked with a replay driver and registered as a test that
# runs every input kept in <module>/fuzz/corpus/<name>/ (inputs that once
# broke the parser stay there for good).
option(PHONARK_FUZZ "Build libFuzzer targets (clang only)" OFF)
# The code a fuzz target calls carries the coverage that guides libFuzzer
# (without it only the target's own file would).
if(PHONARK_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
function(phonark_fuzz name)
  cmake_parse_arguments(F "" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(PHONARK_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(fuzz_${name} ${F_SOURCES})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
  endif()
  if(PHONARK_TESTS)
    add_executable(replay_${name} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/ReplayMain.cpp)
    target_link_libraries(replay_${name} PRIVATE ${F_LIBS})
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name})
    add_test(NAME fuzz_replay_${name} COMMAND replay_${name} ${corpus})
    set_tests_properties(fuzz_replay_${name} PROPERTIES LABELS "${F_LABEL};fuzz")
  endif()
endfunction()
