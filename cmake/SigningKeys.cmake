# The public keys the agent carries, build settings: each the hex of a DER SubjectPublicKeyInfo (ECDSA P-256), as
#   openssl pkey -in key.pem -pubout -outform DER | od -An -tx1 | tr -d ' \n'
# prints it. KELTO_UPDATE_PUBLIC_KEY checks agent updates, KELTO_PACKAGE_PUBLIC_KEY the driver packages
# kelto-service signs (--signing-key); both may be the same key. Without a key the agent verifies no update and
# installs packages unverified, so a release build (KELTO_RELEASE_KEYS_REQUIRED, the win32 preset) refuses to
# configure without both unless told that it is not a release.
set(KELTO_UPDATE_PUBLIC_KEY "" CACHE STRING "Hex DER SubjectPublicKeyInfo of the ECDSA P-256 update signing key")
set(KELTO_PACKAGE_PUBLIC_KEY "" CACHE STRING "Hex DER SubjectPublicKeyInfo of the ECDSA P-256 package signing key")
option(KELTO_THROWAWAY_KEYS
  "Test builds: make a throwaway key pair in <build>/keys/ for each key not given (private keys: tests only)" OFF)
option(KELTO_RELEASE_KEYS_REQUIRED "A release build: refuse to configure without both public keys" OFF)
option(KELTO_UNSIGNED_NOT_A_RELEASE "Configure a release preset without keys: its agent verifies nothing" OFF)

if(KELTO_THROWAWAY_KEYS)
  find_program(KELTO_OPENSSL openssl REQUIRED)
  set(KELTO_KEYS_DIR ${CMAKE_BINARY_DIR}/keys)
  foreach(purpose update package)
    string(TOUPPER ${purpose} upper)
    if(NOT KELTO_${upper}_PUBLIC_KEY STREQUAL "")
      continue()
    endif()
    set(private ${KELTO_KEYS_DIR}/${purpose}-key.pem)
    set(public ${KELTO_KEYS_DIR}/${purpose}-public.der)
    if(NOT EXISTS ${private})
      file(MAKE_DIRECTORY ${KELTO_KEYS_DIR})
      execute_process(COMMAND ${KELTO_OPENSSL} ecparam -name prime256v1 -genkey -noout -out ${private}
        COMMAND_ERROR_IS_FATAL ANY)
    endif()
    execute_process(COMMAND ${KELTO_OPENSSL} pkey -in ${private} -pubout -outform DER -out ${public}
      COMMAND_ERROR_IS_FATAL ANY)
    file(READ ${public} hex HEX)
    # A plain variable: the cache keeps saying that no real key was given.
    set(KELTO_${upper}_PUBLIC_KEY ${hex})
  endforeach()
  message(STATUS "Signing keys: throwaway key pairs in ${KELTO_KEYS_DIR}; not for shipping")
endif()

if(KELTO_RELEASE_KEYS_REQUIRED AND NOT KELTO_UNSIGNED_NOT_A_RELEASE AND
   (KELTO_UPDATE_PUBLIC_KEY STREQUAL "" OR KELTO_PACKAGE_PUBLIC_KEY STREQUAL ""))
  message(FATAL_ERROR "A release build needs both public keys: set KELTO_UPDATE_PUBLIC_KEY and "
    "KELTO_PACKAGE_PUBLIC_KEY. For a build that is not a release, configure with -DKELTO_THROWAWAY_KEYS=ON "
    "(throwaway keys) or -DKELTO_UNSIGNED_NOT_A_RELEASE=ON (an agent that verifies no update and no package).")
endif()
