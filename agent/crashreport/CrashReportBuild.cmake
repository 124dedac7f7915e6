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
