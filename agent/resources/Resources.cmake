# The agent executable's resources: the generated icons, the manifest and the version resource.
# Sets KELTO_AGENT_RESOURCES. Other subsystems' resource scripts (agent/resources/*.rc) are compiled in as well.
set(KELTO_RESOURCE_DIR ${PROJECT_SOURCE_DIR}/agent/resources)
set(KELTO_ICON_DIR ${CMAKE_BINARY_DIR}/agent/resources/icons)
find_program(KELTO_PYTHON NAMES python3 REQUIRED)

set(kelto_icons ${KELTO_ICON_DIR}/main.ico ${KELTO_ICON_DIR}/tray.ico ${KELTO_ICON_DIR}/logo.bmp
  ${KELTO_ICON_DIR}/update.bmp)
foreach(i RANGE 1 8)
  list(APPEND kelto_icons ${KELTO_ICON_DIR}/frame${i}.ico)
endforeach()
add_custom_command(OUTPUT ${kelto_icons}
  COMMAND ${KELTO_PYTHON} ${KELTO_RESOURCE_DIR}/make_icons.py ${KELTO_ICON_DIR}
  DEPENDS ${KELTO_RESOURCE_DIR}/make_icons.py
  COMMENT "Drawing the agent's icons and pictures")

configure_file(${KELTO_RESOURCE_DIR}/KeltoAgent.rc.in ${CMAKE_BINARY_DIR}/agent/resources/KeltoAgent.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/agent/resources/KeltoAgent.rc PROPERTIES
  OBJECT_DEPENDS "${kelto_icons};${KELTO_RESOURCE_DIR}/KeltoAgent.manifest")

file(GLOB kelto_other_resources CONFIGURE_DEPENDS ${KELTO_RESOURCE_DIR}/*.rc)
set(KELTO_AGENT_RESOURCES ${CMAKE_BINARY_DIR}/agent/resources/KeltoAgent.rc ${kelto_other_resources} ${kelto_icons})
