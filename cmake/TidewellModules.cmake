# Helpers shared by every module folder.
#
# tidewell_module(<target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#   One static library per module folder; its src/ is the public include directory.
#
# tidewell_test(<target> SOURCES ... [DEPS ...] [LABELS unit|peer|gui ...] [TIMEOUT s] [COST s] [TSAN]
#               [ENVIRONMENT_MODIFICATION op...] [PER_TEST suite...])
#   One GoogleTest executable; its tests are registered with ctest under the labels, one ctest
#   test per GoogleTest suite ("<target>/<suite>", see TidewellSuiteTests.cmake). PER_TEST names
#   suites whose tests each need a fresh process ("<target>/<suite>.<test>"). TIMEOUT and COST
#   are a test's; a suite gets them times its number of tests (its time-out at most 25 minutes).
#   A test still running shortly before its time-out prints every thread's stack (HangReport.cpp).
#   COST is the seconds one of its tests takes (ctest's property): a parallel ctest starts the
#   costliest tests first, so that a long one never starts last and runs alone at the end. A run
#   without a cost file (a fresh build folder, as in CI) knows nothing else; without COST the
#   labels give an estimate (gui 10, peer 5, else 1).
#   ENVIRONMENT_MODIFICATION changes the environment of its tests only (ctest's property of that
#   name, e.g. "ASAN_OPTIONS=string_append::detect_stack_use_after_return=1").
#   TSAN marks a concurrency-heavy suite: its label also carries "tsan", and the target
#   tsan_checks builds it, so scripts/test can run it again in a ThreadSanitizer build.
#   Every test target has the shared test-support folder (testsupport/: feeding, fuzz replay,
#   fixtures, sockets, temporary folders, event and log capture) on its include path, and
#   TIDEWELL_FUZZ_KEPT_DIR names its module's tests/fuzz/crashes, where inputs found by fuzzing are kept for replay.
#   A target labelled gui runs (test listing included) through cmake/with-xvfb.sh: each run gets
#   its own Xvfb display, chosen by the server itself (-displayfd), so parallel ctest runs never
#   race for a display number; QT_QPA_PLATFORM is xcb there, and Mesa's llvmpipe gives GL ES 2.
#   TIDEWELL_SCREENSHOT_DIR names a folder in the build tree for the PNG files such tests check.
#   OFFSCREEN (with LABELS gui) runs the widgets on Qt's offscreen platform instead, without a
#   display server: for widget tests that need no GL. Such a target brings its own main().
#
# tidewell_fuzzer(<name> SOURCES ... [INCLUDES ...] [LIBS ...] [SEEDS <dir> ...])
#   One libFuzzer target (only with TIDEWELL_FUZZ=ON, clang), instrumented with ASan and UBSan,
#   and a target <name>_run that fuzzes it for TIDEWELL_FUZZ_SECONDS (default 600) into a corpus
#   in the build folder, starting from the seed folders and the kept inputs of
#   tests/fuzz/crashes/<name>; what a run finds is written to <name>_found/ in the build folder.
#   A file found there is minimised (-minimize_crash=1) and kept in tests/fuzz/crashes/<name>/,
#   where the module's replay test runs it on every ctest run.
#   With tests on, the test fuzz/<name> (label fuzz) runs the target for TIDEWELL_FUZZ_BRIEF_SECONDS
#   (default 10) over the same folders, and the target fuzz_checks builds every fuzz target:
#   scripts/test does both, so that none of them can break unseen. What such a run finds stays in
#   a folder of its own under <name>_found/ (the test's output names it and each input in it).

include(CheckLinkerFlag)

set(TIDEWELL_TESTSUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR}/../testsupport)
set(TIDEWELL_XVFB_WRAPPER ${CMAKE_CURRENT_LIST_DIR}/with-xvfb.sh)
set(TIDEWELL_XVFB_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TIDEWELL_SUITE_TESTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/TidewellSuiteTests.cmake)
set(TIDEWELL_FUZZ_SECONDS 600 CACHE STRING "Seconds each <fuzzer>_run target fuzzes for")
set(TIDEWELL_FUZZ_BRIEF_SECONDS 10 CACHE STRING "Seconds each fuzz target runs for as a test (label fuzz)")
set(TIDEWELL_FUZZ_BRIEF_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/run-fuzzer-briefly.sh)

function(tidewell_module target)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${target} STATIC ${M_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
endfunction()

function(tidewell_test target)
  if(NOT TIDEWELL_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "TSAN;OFFSCREEN;SERIAL" "TIMEOUT;COST" "SOURCES;DEPS;LABELS;ENVIRONMENT_MODIFICATION;PER_TEST" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(T_TSAN)
    list(APPEND T_LABELS tsan)
    set_property(GLOBAL APPEND PROPERTY TIDEWELL_TSAN_TARGETS ${target})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_COST)
    if("gui" IN_LIST T_LABELS)
      set(T_COST 10)
    elseif("peer" IN_LIST T_LABELS)
      set(T_COST 5)
    else()
      set(T_COST 1)
    endif()
  endif()
  # The time-out only catches a hang. Tests that draw share the machine's cores with Mesa's
  # software rasteriser and run ten to twenty times slower on a loaded machine than on an idle
  # one (8 s become 150 s), so theirs is never below ten minutes.
  if("gui" IN_LIST T_LABELS AND T_TIMEOUT LESS 600)
    set(T_TIMEOUT 600)
  endif()
  add_executable(${target} ${T_SOURCES})
  # The test programs' own files are compiled without UndefinedBehaviorSanitizer's checks: the
  # code under test lives in the libraries, which keep them, and a test file's many expectations
  # made its compile a fifth longer (the sanitizer build's test programs: 2,763 CPU-s with the
  # checks, 2,154 without). AddressSanitizer stays on everywhere, and the fuzz targets keep both.
  if(TIDEWELL_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
  # GCC 12's optimiser reports -Wmaybe-uninitialized, -Warray-bounds, -Wstringop-overread/overflow and
  # -Wuse-after-free inside libstdc++ (vector moves, the memcpy of a copied range, the allocator's
  # delete) where a test builds its tables of cases and byte fixtures: members of fully built
  # objects and ranges of known size, the release's known false positives. Optimised builds of the
  # tests leave those out; library code and debug builds keep them.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE
      "$<$<AND:$<COMPILE_LANGUAGE:CXX>,$<NOT:$<CONFIG:Debug>>>:-Wno-maybe-uninitialized;-Wno-array-bounds;-Wno-stringop-overread;-Wno-stringop-overflow;-Wno-use-after-free>")
  endif()
  # The hang report (HangReport.cpp): stacks of every thread a little before the time-out.
  if(NOT TARGET tidewell_hang_report)
    add_library(tidewell_hang_report OBJECT ${TIDEWELL_TESTSUPPORT_DIR}/HangReport.cpp)
  endif()
  target_link_libraries(${target} PRIVATE tidewell_hang_report)
  # Each test executable links the whole stack below it with the sanitizers' debug information
  # (some 280 MB): lld does that in a third of the CPU time of the default linker (5.6 s against
  # 14 s for one screen suite), and there are some 170 of them.
  check_linker_flag(CXX "-fuse-ld=lld" TIDEWELL_HAVE_LLD)
  if(TIDEWELL_HAVE_LLD)
    target_link_options(${target} PRIVATE -fuse-ld=lld)
  endif()
  # ctest runs every test in a process of its own, and a sanitizer build's test executable starts
  # with the loader applying some 200,000 relative relocations before main(); linked at a fixed
  # address it has none to apply (a screen suite's twenty processes took 17 % less CPU). The code
  # stays position independent (-fPIC, as Qt asks). ThreadSanitizer's memory layout wants a
  # position-independent executable, so that build keeps one.
  if(NOT TIDEWELL_TSAN)
    target_link_options(${target} PRIVATE -no-pie)
  endif()
  if(T_OFFSCREEN)
    target_link_libraries(${target} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${target} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  if(T_OFFSCREEN)
    # What Qt and the font libraries keep for the process's life is suppressed as under Xvfb, and
    # as there no test reaches the session bus of whoever runs it (cmake/with-xvfb.sh says why).
    list(APPEND T_ENVIRONMENT_MODIFICATION "QT_QPA_PLATFORM=set:offscreen"
      "DBUS_SESSION_BUS_ADDRESS=set:disabled:"
      "ASAN_OPTIONS=string_append::suppressions=${TIDEWELL_XVFB_DIR}/xvfb-asan.supp"
      "LSAN_OPTIONS=set:suppressions=${TIDEWELL_XVFB_DIR}/xvfb-lsan.supp")
    target_compile_definitions(${target} PRIVATE
      TIDEWELL_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}/${target}-screenshots")
  elseif("gui" IN_LIST T_LABELS)
    target_compile_definitions(${target} PRIVATE
      TIDEWELL_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}/${target}-screenshots")
  endif()
  target_include_directories(${target} PRIVATE ${TIDEWELL_TESTSUPPORT_DIR})
  target_compile_definitions(${target} PRIVATE
    TIDEWELL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TIDEWELL_TESTPEERS_DIR="${PROJECT_SOURCE_DIR}/testpeers"
    TIDEWELL_FUZZ_KEPT_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/crashes")
  # The labels travel as one word ("unit-tsan"); ctest -L matches labels as regular expressions,
  # so -L unit and -L tsan both select it.
  list(JOIN T_LABELS "-" labels)
  # scripts/test runs ctest with twice as many slots as cores, since most tests spend much of
  # their time waiting on a peer or a timer. A test that draws keeps cores busy (Mesa's software
  # rasteriser, the window system) and takes four slots, so that at most half the cores draw at
  # once: its views draw for as long as it waits, so a starved drawing test burns more CPU the
  # longer it runs (the drawing suites took twice the CPU time at one per core as at one per two
  # cores). Such tests run (their listing too) on a display of their own through the Xvfb wrapper.
  set(processors 1)
  set(emulator "")
  if("gui" IN_LIST T_LABELS AND NOT T_OFFSCREEN)
    set(processors 4)
    set(emulator "${TIDEWELL_XVFB_WRAPPER}")
  endif()
  # A test that measures what the machine gives it (SERIAL) runs with no other test beside it.
  set(serial FALSE)
  if(T_SERIAL)
    set(serial TRUE)
  endif()
  tidewell_suite_tests(${target} "${labels}" ${T_TIMEOUT} ${T_COST} ${processors} "${T_ENVIRONMENT_MODIFICATION}"
    "${emulator}" "${T_PER_TEST}" ${serial})
endfunction()

# tidewell_suite_tests(<target> <labels> <timeout> <cost> <processors> <environment modifications>
#                      <emulator> <per-test suites> <serial>)
#   Registers the target's tests with ctest, one per GoogleTest suite (TidewellSuiteTests.cmake
#   says why) or one per test for the suites named, listing them after every link as
#   gtest_discover_tests does; the emulator (the Xvfb wrapper) runs the listing and the tests.
function(tidewell_suite_tests target labels timeout cost processors environment_modification emulator per_test
         serial)
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(tests_file "${base}_suites.cmake")
  set(include_file "${base}_suites_include.cmake")
  list(JOIN per_test "," per_test)
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS "${tests_file}"
    COMMAND "${CMAKE_COMMAND}" -DTEST_TARGET=${target} -DTEST_EXECUTABLE=$<TARGET_FILE:${target}>
            -DCTEST_FILE=${tests_file} -DTEST_TIMEOUT=${timeout} -DTEST_COST=${cost}
            -DTEST_EMULATOR=${emulator} -DPER_TEST_SUITES=${per_test}
            -P "${TIDEWELL_SUITE_TESTS_SCRIPT}"
    VERBATIM)
  file(WRITE "${include_file}"
    "set(tidewell_suite_properties LABELS [==[${labels}]==] PROCESSORS ${processors} RUN_SERIAL ${serial})\n"
    "set(tidewell_suite_environment_modification [==[${environment_modification}]==])\n"
    "if(EXISTS [==[${tests_file}]==])\n"
    "  include([==[${tests_file}]==])\n"
    "else()\n"
    "  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# tidewell_forbid_links(<target>... FORBIDDEN <target or library>... [RULE <name>])
#   Fails the configure step when one of the targets links one of the FORBIDDEN ones, directly
#   or through any chain of link dependencies (private and interface). Keeps a lower layer from
#   linking an upper one by accident: an #include that needs it then fails to build, instead of
#   a whole client stack arriving through one helper. Call it once every target is defined
#   (cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL ...)). RULE names the layer rule
#   the call checks, so that the failure says which one was broken.
function(tidewell_forbid_links)
  cmake_parse_arguments(F "" "RULE" "FORBIDDEN" ${ARGN})
  foreach(root IN LISTS F_UNPARSED_ARGUMENTS)
    # Breadth-first over the link graph; each entry remembers the chain that reached it.
    set(queue ${root})
    set(seen ${root})
    set(chain_${root} ${root})
    while(queue)
      list(POP_FRONT queue item)
      if(NOT TARGET ${item})
        continue()
      endif()
      get_target_property(type ${item} TYPE)
      set(deps "")
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(direct ${item} LINK_LIBRARIES)
        if(direct)
          list(APPEND deps ${direct})
        endif()
      endif()
      get_target_property(iface ${item} INTERFACE_LINK_LIBRARIES)
      if(iface)
        list(APPEND deps ${iface})
      endif()
      foreach(dep IN LISTS deps)
        # Static libraries pass their private dependencies on as $<LINK_ONLY:...>.
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
        if(dep STREQUAL "" OR dep MATCHES "^\\$<" OR dep MATCHES "^-")
          continue()
        endif()
        if(dep IN_LIST F_FORBIDDEN)
          if(F_RULE)
            message(FATAL_ERROR "layer rule '${F_RULE}': ${root} -> ${dep} via ${chain_${item}} -> ${dep}")
          endif()
          message(FATAL_ERROR "${root} must not link ${dep}; it does through: ${chain_${item}} -> ${dep}")
        endif()
        if(NOT dep IN_LIST seen)
          list(APPEND seen ${dep})
          list(APPEND queue ${dep})
          set(chain_${dep} "${chain_${item}} -> ${dep}")
        endif()
      endforeach()
    endwhile()
  endforeach()
endfunction()

function(tidewell_fuzzer name)
  if(NOT TIDEWELL_FUZZ)
    return()
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TIDEWELL_FUZZ needs clang (configure with CC=clang CXX=clang++)")
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;INCLUDES;LIBS;SEEDS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${F_INCLUDES} ${TIDEWELL_TESTSUPPORT_DIR})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
                                         -fno-omit-frame-pointer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  set(found ${CMAKE_CURRENT_BINARY_DIR}/${name}_found)
  set(kept ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/crashes/${name})
  add_custom_target(${name}_run
    COMMAND ${CMAKE_COMMAND} -E make_directory ${corpus} ${found}
    COMMAND $<TARGET_FILE:${name}> -max_total_time=${TIDEWELL_FUZZ_SECONDS} -artifact_prefix=${found}/ ${corpus}
            ${F_SEEDS} ${kept}
    DEPENDS ${name}
    USES_TERMINAL
    COMMENT "Fuzzing ${name} for ${TIDEWELL_FUZZ_SECONDS} s")
  # Every fuzz target also runs briefly as a test (label fuzz), over its seeds and kept inputs;
  # the target fuzz_checks builds them all.
  set_property(GLOBAL APPEND PROPERTY TIDEWELL_FUZZ_TARGETS ${name})
  if(TIDEWELL_TESTS)
    add_test(NAME fuzz/${name}
             COMMAND ${TIDEWELL_FUZZ_BRIEF_SCRIPT} $<TARGET_FILE:${name}> ${TIDEWELL_FUZZ_BRIEF_SECONDS} ${found}
                     ${F_SEEDS} ${kept})
    set_tests_properties(fuzz/${name} PROPERTIES LABELS fuzz TIMEOUT 300)
  endif()
endfunction()
