# Cross-built Windows test programs run under wine64 in a private prefix inside
# the build folder, never the user's own. The prefix is created once per build
# and its server kept alive for the whole CTest run (see scripts/wine-run.sh).
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(KIV_WINE_RUN ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh)
  set(KIV_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine/prefix)
  set(KIV_WINE_HOME ${CMAKE_BINARY_DIR}/wine/home)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KIV_WINE_RUN} CACHE STRING "" FORCE)
endif()

# kiv_add_test(NAME target [ARGS ...]): one CTest test per whole test binary.
# Under Wine it depends on the prefix fixture, so the prefix exists and its
# server runs before the first test, and is stopped after the last.
function(kiv_add_test name target)
  add_test(NAME ${name} COMMAND ${target} ${ARGN})
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    set_tests_properties(${name} PROPERTIES
      FIXTURES_REQUIRED wine_prefix
      ENVIRONMENT "WINEPREFIX=${KIV_WINE_PREFIX};KIV_WINE_HOME=${KIV_WINE_HOME}")
  endif()
endfunction()

function(kiv_wine_fixture)
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    add_test(NAME wine_prefix_start COMMAND ${KIV_WINE_RUN} --start)
    add_test(NAME wine_prefix_stop COMMAND ${KIV_WINE_RUN} --stop)
    set_tests_properties(wine_prefix_start PROPERTIES FIXTURES_SETUP wine_prefix
      ENVIRONMENT "WINEPREFIX=${KIV_WINE_PREFIX};KIV_WINE_HOME=${KIV_WINE_HOME}")
    set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine_prefix
      ENVIRONMENT "WINEPREFIX=${KIV_WINE_PREFIX};KIV_WINE_HOME=${KIV_WINE_HOME}")
  endif()
endfunction()
