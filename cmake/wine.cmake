# Cross-built Windows test programs run under Wine in a private prefix inside
# the build folder, never the user's own. The prefix is created once per build
# and its server kept alive for the whole CTest run (see scripts/wine-run.sh).
# The 32-bit build's programs run under Debian's wine32 where the kernel runs
# i386 code; where it cannot (IA-32 emulation off), under the same Wine with
# its 32-bit loader run by qemu-i386 (see tests/wine32/).
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(KIV_WINE_RUN ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh)
  set(KIV_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine/prefix)
  set(KIV_WINE_HOME ${CMAKE_BINARY_DIR}/wine/home)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KIV_WINE_RUN} CACHE STRING "" FORCE)
  # What every program under Wine is run with: the prefix, HOME, and for the
  # 32-bit build the folder of the Wine loaders when they are emulated.
  set(KIV_WINE_ENV "WINEPREFIX=${KIV_WINE_PREFIX};KIV_WINE_HOME=${KIV_WINE_HOME}")
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(KIV_WINE_QEMU_DIR ${CMAKE_BINARY_DIR}/wine/qemu/lib/wine)
    execute_process(COMMAND /usr/lib/wine/wine --version
                    RESULT_VARIABLE kiv_wine32_status OUTPUT_QUIET ERROR_QUIET)
    if(kiv_wine32_status EQUAL 0 AND NOT "$ENV{KIV_WINE32_EMULATE}" STREQUAL "1")
      set(KIV_WINE32_EMULATED OFF)
      message(STATUS "32-bit Wine: Debian's wine32, run by the kernel")
    else()
      set(KIV_WINE32_EMULATED ON)
      message(STATUS "32-bit Wine: Debian's wine32 under qemu-i386 (the kernel cannot run i386 code)")
      list(APPEND KIV_WINE_ENV "KIV_WINE_DIR=${KIV_WINE_QEMU_DIR}")
    endif()
    list(APPEND KIV_WINE_ENV "KIV_WINE32=1")
  endif()
endif()

# kiv_add_test(NAME target [ARGS ...]): one CTest test per whole test binary.
# Under Wine it depends on the prefix fixture, so the prefix exists and its
# server runs before the first test, and is stopped after the last; on the
# emulated 32-bit Wine it also waits for that Wine's own checks.
function(kiv_add_test name target)
  add_test(NAME ${name} COMMAND ${target} ${ARGN})
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    set(fixtures wine_prefix)
    if(KIV_WINE32_EMULATED)
      list(APPEND fixtures wine32_checked)
    endif()
    set_tests_properties(${name} PROPERTIES
      FIXTURES_REQUIRED "${fixtures}"
      ENVIRONMENT "${KIV_WINE_ENV}")
  endif()
endfunction()

function(kiv_wine_fixture)
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    add_test(NAME wine_prefix_start COMMAND ${KIV_WINE_RUN} --start)
    add_test(NAME wine_prefix_stop COMMAND ${KIV_WINE_RUN} --stop)
    set_tests_properties(wine_prefix_start PROPERTIES FIXTURES_SETUP wine_prefix
      ENVIRONMENT "${KIV_WINE_ENV}")
    set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine_prefix
      ENVIRONMENT "${KIV_WINE_ENV}")
    if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND NOT KIV_WINE32_EMULATED)
      # The emulated Wine's own checks (tests/wine32/, in their own prefix)
      # first all the same.
      set_tests_properties(wine_prefix_start PROPERTIES
        DEPENDS "wine32_fault;wine32_threads;wine32_spawn")
    endif()
  endif()
endfunction()
