# The header-only libraries the tool uses, CLI11 and nlohmann/json, from Debian's packages. The
# Windows cross-build cannot take /usr/include as a whole (its C library headers are the host's),
# so only these two libraries' folders are copied into the build tree and both builds include
# them from there.
find_path(VELTRA_CLI11_DIR CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_path(VELTRA_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(VELTRA_HEADER_LIBS ${CMAKE_BINARY_DIR}/header-libraries)
file(COPY ${VELTRA_CLI11_DIR}/CLI DESTINATION ${VELTRA_HEADER_LIBS})
file(COPY ${VELTRA_JSON_DIR}/nlohmann DESTINATION ${VELTRA_HEADER_LIBS})

add_library(veltra_cli11 INTERFACE)
target_include_directories(veltra_cli11 SYSTEM INTERFACE ${VELTRA_HEADER_LIBS})
add_library(veltra_json INTERFACE)
target_include_directories(veltra_json SYSTEM INTERFACE ${VELTRA_HEADER_LIBS})
