# Authenticode signing of the Windows executables with osslsigncode. The certificate is a build setting; a build
# without one signs with a throwaway certificate when KELTO_CODESIGN_THROWAWAY is on (test builds), otherwise
# nothing is signed.
#   kelto_authenticode_sign(INPUT <file> OUTPUT <signed copy> DESCRIPTION <text> [DEPENDS <targets or files>...])
# Sets KELTO_CODESIGN_ENABLED, KELTO_CODESIGN_COMMAND (a command line that signs the files named after it in place),
# KELTO_CODESIGN_DEPENDS (the files signing reads) and KELTO_CODESIGN_CA (roots that verify the signatures; empty:
# the system's).
set(KELTO_CODESIGN_CERT "" CACHE FILEPATH
  "Code-signing certificate for Authenticode, PEM, with its intermediate certificates; empty: see KELTO_CODESIGN_THROWAWAY")
set(KELTO_CODESIGN_KEY "" CACHE FILEPATH "Private key of KELTO_CODESIGN_CERT, PEM")
set(KELTO_CODESIGN_PASSWORD_FILE "" CACHE FILEPATH "File holding the pass phrase of KELTO_CODESIGN_KEY, if it has one")
set(KELTO_CODESIGN_TIMESTAMP_URL "" CACHE STRING
  "RFC 3161 time-stamping service, so that signatures stay valid after the certificate expires")
set(KELTO_CODESIGN_CA "" CACHE FILEPATH "Root certificates that verify the signatures (empty: the system's)")
option(KELTO_CODESIGN_THROWAWAY "Without KELTO_CODESIGN_CERT, sign with a throwaway certificate made by the build"
  ${KELTO_BUILD_TESTS})

find_program(KELTO_OSSLSIGNCODE osslsigncode REQUIRED)
set(kelto_sign_script ${CMAKE_CURRENT_LIST_DIR}/authenticode-sign.sh)

if(KELTO_CODESIGN_CERT)
  if(NOT KELTO_CODESIGN_KEY)
    message(FATAL_ERROR "KELTO_CODESIGN_CERT is set: KELTO_CODESIGN_KEY must name its private key")
  endif()
  set(codesign_cert ${KELTO_CODESIGN_CERT})
  set(codesign_key ${KELTO_CODESIGN_KEY})
  message(STATUS "Authenticode: signing with ${codesign_cert}")
elseif(KELTO_CODESIGN_THROWAWAY)
  set(throwaway ${CMAKE_BINARY_DIR}/codesign-throwaway)
  set(codesign_cert ${throwaway}/cert.pem)
  set(codesign_key ${throwaway}/key.pem)
  set(KELTO_CODESIGN_CA ${throwaway}/ca.pem)
  add_custom_command(OUTPUT ${codesign_cert} ${codesign_key} ${KELTO_CODESIGN_CA}
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/make-throwaway-certificate.sh ${throwaway}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make-throwaway-certificate.sh
    COMMENT "Throwaway code-signing certificate"
    VERBATIM)
  message(STATUS "Authenticode: signing with a throwaway certificate (${throwaway}); not for shipping")
else()
  message(WARNING "Authenticode: no KELTO_CODESIGN_CERT; the executables and the installer are not signed")
endif()

set(KELTO_CODESIGN_ENABLED OFF)
if(DEFINED codesign_cert)
  set(KELTO_CODESIGN_ENABLED ON)
  set(KELTO_CODESIGN_COMMAND /bin/sh ${kelto_sign_script} --cert ${codesign_cert} --key ${codesign_key})
  set(KELTO_CODESIGN_DEPENDS ${codesign_cert} ${codesign_key} ${kelto_sign_script})
  if(KELTO_CODESIGN_PASSWORD_FILE)
    list(APPEND KELTO_CODESIGN_COMMAND --pass-file ${KELTO_CODESIGN_PASSWORD_FILE})
    list(APPEND KELTO_CODESIGN_DEPENDS ${KELTO_CODESIGN_PASSWORD_FILE})
  endif()
  if(KELTO_CODESIGN_TIMESTAMP_URL)
    list(APPEND KELTO_CODESIGN_COMMAND --timestamp ${KELTO_CODESIGN_TIMESTAMP_URL})
  endif()
endif()

function(kelto_authenticode_sign)
  cmake_parse_arguments(S "" "INPUT;OUTPUT;DESCRIPTION" "DEPENDS" ${ARGN})
  set(sign)
  if(KELTO_CODESIGN_ENABLED)
    set(sign COMMAND ${KELTO_CODESIGN_COMMAND} --description ${S_DESCRIPTION} ${S_OUTPUT})
  endif()
  add_custom_command(OUTPUT ${S_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E copy ${S_INPUT} ${S_OUTPUT}
    ${sign}
    DEPENDS ${S_INPUT} ${S_DEPENDS} ${KELTO_CODESIGN_DEPENDS}
    COMMENT "Authenticode: ${S_OUTPUT}"
    VERBATIM)
endfunction()
