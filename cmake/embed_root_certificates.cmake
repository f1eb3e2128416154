# Writes a C++ source holding the Mozilla root certificates as one PEM text.
# cmake -DCERT_DIR=<folder of .crt files> -DOUTPUT=<file.cc> -P embed_root_certificates.cmake
# cmake -DCERT_FILE=<one PEM file> -DOUTPUT=<file.cc> -P embed_root_certificates.cmake
if(CERT_FILE)
  set(source "${CERT_FILE}")
  file(READ "${CERT_FILE}" pem)
  string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----" begins "${pem}")
  list(LENGTH begins count)
else()
  set(source "${CERT_DIR}")
  file(GLOB certificates "${CERT_DIR}/*.crt")
  list(SORT certificates)
  list(LENGTH certificates count)
  set(pem "")
  foreach(certificate IN LISTS certificates)
    file(READ "${certificate}" text)
    string(APPEND pem "${text}")
  endforeach()
endif()
if(count EQUAL 0)
  message(FATAL_ERROR "no root certificates in ${source}")
endif()

string(FIND "${pem}" ")pem\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "the certificate text contains the literal's delimiter")
endif()

file(WRITE "${OUTPUT}.tmp"
"// Generated from ${source} (${count} certificates); do not edit.
#include \"hub/root_certificates.h\"

namespace veld {

std::string_view root_certificates_pem() {
  static constexpr char kPem[] = R\"pem(${pem})pem\";
  return {kPem, sizeof kPem - 1};
}

}  // namespace veld
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
