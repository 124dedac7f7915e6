# Adds every immediate subdirectory of DIR that has a CMakeLists.txt, in name order,
# so each subsystem owns its own build file.
function(kelto_add_subdirectories dir)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_BINARY_DIR}/${dir})
    return()
  endif()
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${CMAKE_SOURCE_DIR}/${dir}/${child} ${CMAKE_BINARY_DIR}/${dir}/${child})
    elseif(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${dir}/${child})
      kelto_add_subdirectories(${dir}/${child})
    endif()
  endforeach()
endfunction()

# The Python that runs the harness's scripts and tests, its package (harness/kelto_harness) importable.
set(KELTO_HARNESS_PYTHON ${CMAKE_COMMAND} -E env PYTHONPATH=${PROJECT_SOURCE_DIR}/harness /usr/bin/python3)

# kelto_add_test(NAME <name> SOURCES <files...> [LIBS <libs...>] [LABELS <labels...>])
# A GoogleTest executable registered with CTest. On Windows builds it runs under Wine
# inside the build's own prefix (see WineTests.cmake).
function(kelto_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock_main)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
  if(WIN32)
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED wine
      ENVIRONMENT "KELTO_WINE_DIR=${KELTO_WINE_DIR}")
    # Tests under Wine share one wineserver, prefix and X display, so they take turns; a `slow` test spends its
    # time waiting on a socket and runs beside them.
    if(NOT "slow" IN_LIST T_LABELS)
      set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK wine_desktop)
    endif()
  endif()
endfunction()
