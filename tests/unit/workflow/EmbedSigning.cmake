# Writes HEADER: the test public key (DER, hex) and, for each id=file of FILES, its signature and (when small) the
# file itself as hex.
file(READ ${PUBLIC_KEY} key HEX)
set(text "#pragma once\n\n// Generated at build time from a key pair made for the tests.\n")
string(APPEND text "inline constexpr const char* kTestPublicKeyHex = \"${key}\";\n")
foreach(entry IN LISTS FILES)
  string(REPLACE "=" ";" parts ${entry})
  list(GET parts 0 id)
  list(GET parts 1 path)
  file(SIZE ${path} size)
  if(size LESS 65536)  # larger files (executables) are read by the tests from their own path
    file(READ ${path} content HEX)
    string(APPEND text "inline constexpr const char* k${id}Hex = \"${content}\";\n")
  endif()
  file(READ ${SIGNATURES}/${id}.sig signature HEX)
  string(APPEND text "inline constexpr const char* k${id}SignatureHex = \"${signature}\";\n")
endforeach()
file(WRITE ${HEADER} "${text}")
