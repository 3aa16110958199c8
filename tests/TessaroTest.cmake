# tessaro_add_test(NAME area_what SOURCES ... [LIBS ...] [DEFINITIONS ...] [DEPENDS ...]
#                  [ENV ...] [LABELS ...] [TIMEOUT s])
# A Qt Test executable registered with ctest, run offscreen with its own HOME and config folder.
# DEPENDS names targets it needs built (the program, the bundle) that it does not link.
function(tessaro_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;DEFINITIONS;DEPENDS;ENV;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test tessaro_test_support ${T_LIBS})
  target_compile_definitions(${T_NAME} PRIVATE
    TESSARO_BINARY_DIR="${PROJECT_BINARY_DIR}"
    TESSARO_BUNDLE_DIR="${TESSARO_BUNDLE_DIR}"
    TESSARO_EXPORT_BIN="${TESSARO_BIN_DIR}/tessaro-export"
    ${T_DEFINITIONS})
  if(T_DEPENDS)
    add_dependencies(${T_NAME} ${T_DEPENDS})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # A fresh home and config folder of its own, so tests share no preferences, in parallel or
  # across runs.
  add_test(NAME ${T_NAME}
           COMMAND sh ${PROJECT_SOURCE_DIR}/tests/run-in-sandbox.sh
                   ${CMAKE_BINARY_DIR}/test-sandbox/${T_NAME} $<TARGET_FILE:${T_NAME}>)
  set(sanitizer_env "")
  if(TESSARO_SANITIZE)
    # Full stacks, so that the leaks of the libraries in the suppression file are told apart.
    set(sanitizer_env "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:fast_unwind_on_malloc=0")
  endif()
  if(TESSARO_TSAN)
    # Any report fails the test; the reports inside libraries not built with TSan are left out.
    set(sanitizer_env "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
  endif()
  set_tests_properties(${T_NAME} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TESSARO_PLUGIN_PATH=${TESSARO_PLUGIN_DIR};${sanitizer_env};${T_ENV}")
endfunction()
