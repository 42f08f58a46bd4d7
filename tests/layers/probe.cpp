// A probe of the layers: built as a library that links one of the tool's libraries, it includes
// the header that VELTRA_PROBE_HEADER names (tests/layers/CMakeLists.txt).
#include VELTRA_PROBE_HEADER
