# libgcrypt (with libgpg-error, which it needs) for the package signatures: Ed25519, SHA-512 and
# random numbers. The Windows programs take its static libraries, so that they still import only
# Windows' own DLLs; libgpg-error's sockets code brings ws2_32, which every Windows has.
find_path(VELTRA_GCRYPT_INCLUDE gcrypt.h REQUIRED)
if(WIN32)
  find_library(VELTRA_GCRYPT_LIBRARY NAMES libgcrypt.a REQUIRED)
  find_library(VELTRA_GPG_ERROR_LIBRARY NAMES libgpg-error.a REQUIRED)
  set(VELTRA_GCRYPT_SYSTEM_LIBRARIES ws2_32)
else()
  find_library(VELTRA_GCRYPT_LIBRARY NAMES gcrypt REQUIRED)
  find_library(VELTRA_GPG_ERROR_LIBRARY NAMES gpg-error REQUIRED)
  set(VELTRA_GCRYPT_SYSTEM_LIBRARIES)
endif()
add_library(veltra_gcrypt INTERFACE)
target_include_directories(veltra_gcrypt SYSTEM INTERFACE ${VELTRA_GCRYPT_INCLUDE})
target_link_libraries(veltra_gcrypt INTERFACE ${VELTRA_GCRYPT_LIBRARY} ${VELTRA_GPG_ERROR_LIBRARY}
                                              ${VELTRA_GCRYPT_SYSTEM_LIBRARIES})
