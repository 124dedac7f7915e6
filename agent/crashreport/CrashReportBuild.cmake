# kelto_link_crash_report(<executable>)
# Links the crash reporter into an executable: every C++ throw passes through our hook
# (-Wl,--wrap=__cxa_throw, which records the stack at the raise point, also inside the static libstdc++),
# and on Windows a post-build step writes "<name>.sym" beside the executable: the address table that
# names procedures and lines in the report, because DbgHelp cannot read mingw's DWARF on real Windows.
# Ship the .sym file with the executable. Include this file from the CMakeLists.txt that defines the target.
include_guard(GLOBAL)

if(NOT TARGET kelto_crash_hooks)
  add_library(kelto_crash_hooks INTERFACE)
  target_link_libraries(kelto_crash_hooks INTERFACE kelto_win32_crashreport)
  if(WIN32)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      set(wrap_symbol ___wrap___cxa_throw)
    else()
      set(wrap_symbol __wrap___cxa_throw)
    endif()
    # --undefined pulls the hook out of kelto_win32_crashreport even when nothing of ours throws before libstdc++.
    target_link_options(kelto_crash_hooks INTERFACE -Wl,--wrap=__cxa_throw -Wl,--undefined=${wrap_symbol})
  endif()
endif()

function(kelto_link_crash_report target)
  target_link_libraries(${target} PRIVATE kelto_crash_hooks)
  if(WIN32)
    # The executable's path is spelled out: a $<TARGET_FILE> of the target itself would make it depend on itself.
    get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT dir)
      set(dir ${CMAKE_CURRENT_BINARY_DIR})
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/agent/crashreport/make_symbol_table.py
              --nm ${CMAKE_NM} --objdump ${CMAKE_OBJDUMP} ${dir}/${target}.exe ${dir}/${target}.sym
      COMMENT "Address table for the crash report of ${target}"
      VERBATIM)
  endif()
endfunction()

# kelto_stripped_copy(<executable> <folder>)
# Writes <folder>/<executable>.exe without its symbols and DWARF (a fraction of the size) and <folder>/<executable>.sym,
# the address table made from the linked executable but naming the stripped copy, which the crash reporter then
# takes: reports from the shipped copy still name our procedures and lines. Windows only.
function(kelto_stripped_copy target folder)
  add_custom_command(OUTPUT ${folder}/${target}.exe ${folder}/${target}.sym
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${CMAKE_STRIP} --strip-all -o ${folder}/${target}.exe $<TARGET_FILE:${target}>
    COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/agent/crashreport/make_symbol_table.py
            --nm ${CMAKE_NM} --objdump ${CMAKE_OBJDUMP} --shipped ${folder}/${target}.exe
            $<TARGET_FILE:${target}> ${folder}/${target}.sym
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/agent/crashreport/make_symbol_table.py
    COMMENT "Stripped copy of ${target} with its address table"
    VERBATIM)
endfunction()
