# Test signing: a key pair made by openssl at build time, files signed with it, and a header that carries the
# public key and each signed file's bytes and signature as hex, so tests on either platform can read them.
#   kelto_sign_test_files(TARGET <target> HEADER <name.h> FILES <id>=<path> ...)
find_program(KELTO_OPENSSL openssl REQUIRED)
set(KELTO_TEST_SIGNING_DIR ${CMAKE_BINARY_DIR}/test-signing)
set(KELTO_TEST_SIGNING_KEY ${KELTO_TEST_SIGNING_DIR}/key.pem)
set(KELTO_TEST_SIGNING_PUB ${KELTO_TEST_SIGNING_DIR}/pub.der)
if(NOT TARGET kelto_test_signing_key)
  add_custom_command(OUTPUT ${KELTO_TEST_SIGNING_KEY} ${KELTO_TEST_SIGNING_PUB}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KELTO_TEST_SIGNING_DIR}
    COMMAND ${KELTO_OPENSSL} ecparam -name prime256v1 -genkey -noout -out ${KELTO_TEST_SIGNING_KEY}
    COMMAND ${KELTO_OPENSSL} pkey -in ${KELTO_TEST_SIGNING_KEY} -pubout -outform DER -out ${KELTO_TEST_SIGNING_PUB}
    COMMENT "Test signing key pair")
  add_custom_target(kelto_test_signing_key DEPENDS ${KELTO_TEST_SIGNING_KEY} ${KELTO_TEST_SIGNING_PUB})
endif()

function(kelto_sign_test_files)
  cmake_parse_arguments(S "" "TARGET;HEADER" "FILES" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/signed)
  set(commands)
  set(depends ${KELTO_TEST_SIGNING_KEY} ${KELTO_TEST_SIGNING_PUB})
  set(pairs)
  foreach(entry IN LISTS S_FILES)
    string(REPLACE "=" ";" parts ${entry})
    list(GET parts 0 id)
    list(GET parts 1 file)
    list(APPEND commands COMMAND ${KELTO_OPENSSL} dgst -sha256 -sign ${KELTO_TEST_SIGNING_KEY} -out ${dir}/${id}.sig ${file})
    list(APPEND depends ${file})
    list(APPEND pairs "${id}=${file}")
  endforeach()
  add_custom_command(OUTPUT ${dir}/${S_HEADER}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    ${commands}
    COMMAND ${CMAKE_COMMAND} -DHEADER=${dir}/${S_HEADER} -DPUBLIC_KEY=${KELTO_TEST_SIGNING_PUB} -DSIGNATURES=${dir}
      "-DFILES=${pairs}" -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/EmbedSigning.cmake
    DEPENDS ${depends} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/EmbedSigning.cmake
    VERBATIM
    COMMENT "Signing test files for ${S_TARGET}")
  add_dependencies(${S_TARGET} kelto_test_signing_key)
  target_sources(${S_TARGET} PRIVATE ${dir}/${S_HEADER})
  target_include_directories(${S_TARGET} PRIVATE ${dir})
endfunction()
